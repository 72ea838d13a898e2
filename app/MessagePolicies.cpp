#include "app/MessagePolicies.h"

#include <QMessageBox>
#include <cstdio>

#include "platform/UnattendedMessageBox.h"

namespace zarnix::app {
namespace {

QString ForDisplay(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

}  // namespace

void DressMessageBox(QMessageBox& box, const std::string& text, const std::string& caption, std::int32_t style) {
  box.setWindowTitle(QString::fromStdString(caption.empty() ? std::string("Zarnix") : caption));
  box.setText(ForDisplay(text));
  switch (style & 0x70) {
    case platform::kMbIconStop: box.setIcon(QMessageBox::Critical); break;
    case platform::kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case platform::kMbIconExclamation: box.setIcon(QMessageBox::Warning); break;
    default: break;
  }
  switch (style & 0xF) {
    case platform::kMbOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case platform::kMbYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
}

std::int32_t QtMessageBoxService::Show(const std::string& text, const std::string& caption,
                                       std::int32_t style) {
  QMessageBox box(owner ? owner() : nullptr);
  DressMessageBox(box, text, caption, style);
  if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  switch (box.exec()) {
    case QMessageBox::Ok: return platform::kIdOk;
    case QMessageBox::Cancel: return platform::kIdCancel;
    case QMessageBox::Yes: return platform::kIdYes;
    case QMessageBox::No: return platform::kIdNo;
    default: return platform::UnattendedMessageBox::SafeAnswer(style);
  }
}

std::int32_t PicturedMessageBox::Show(const std::string& text, const std::string& caption, std::int32_t style) {
  {
    QMessageBox box;
    DressMessageBox(box, text, caption, style);
    // Shown, so it is laid out and sized as when it waits for an answer;
    // no events are run here, which could play the script's next steps
    // before this box is answered.
    box.show();
    char name[32];
    std::snprintf(name, sizeof name, "/message-%02d.png", ++taken_);
    const std::string path = folder_ + name;
    if (box.grab().save(QString::fromStdString(path), "PNG")) {
      std::printf("picture: %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "Zarnix: could not save %s\n", path.c_str());
    }
    std::fflush(stdout);
  }
  return answers_.Show(text, caption, style);
}

}  // namespace zarnix::app
