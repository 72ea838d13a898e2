#include "app/MessagePolicies.h"

#include <QMessageBox>

#include "platform/UnattendedMessageBox.h"

namespace zarnix::app {
namespace {

QString ForDisplay(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

// Room a title bar takes beside the title: the window's icon and its
// minimise, maximise and close buttons.
constexpr int kTitleBarButtons = 150;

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
  // A short text makes a narrow box, and a window manager then cuts its
  // title ("Za...ix"): the box is made wide enough for the whole title
  // beside the title bar's own buttons.
  const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) * 5 / 4 + kTitleBarButtons;
  box.setStyleSheet(QString("QLabel#qt_msgbox_label { min-width: %1px; }").arg(titleWidth));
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

}  // namespace zarnix::app
