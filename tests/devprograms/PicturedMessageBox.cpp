#include "tests/devprograms/PicturedMessageBox.h"

#include <QMessageBox>
#include <cstdio>

#include "app/MessagePolicies.h"

namespace zarnix::app {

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
