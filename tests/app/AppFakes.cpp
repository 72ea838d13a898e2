#include "AppFakes.h"

#include <cstdio>
#include "infra/Settings.h"

namespace zarnix::app::test {

namespace {

// The off-screen platform warns about window hints it cannot pass on.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (text.contains("propagateSizeHints")) return;
  if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

void UseTestServices(Infra& infra, platform::Clock& clock, platform::MessageBoxService& messages,
                     platform::Registry& registry, LogStore& logStore) {
  infra.services.clock = &clock;
  infra.services.messageBox = &messages;
  infra.services.registry = &registry;
  infra.services.logStore = &logStore;
  SaveSetting(infra, "FU", false);
}

void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietMessages);
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace zarnix::app::test
