#include "infra/Messages.h"

#include "infra/UiHooks.h"
#include "platform/MessageBoxService.h"

namespace zarnix {
namespace {

std::int32_t SafeAnswer(std::int32_t style) {
  switch (style & 0xF) {
    case platform::kMbOkCancel: return platform::kIdCancel;
    case platform::kMbYesNo: return platform::kIdNo;
    case 3: return platform::kIdCancel;  // Yes, No, Cancel
    case 5: return platform::kIdCancel;  // Retry, Cancel
    default: return platform::kIdOk;
  }
}

}  // namespace

std::int32_t ShowMsg(Infra& infra, const std::string& prompt, std::int32_t style,
                     const std::string& caption) {
  const std::int32_t mode = infra.Mode.Unattended
                                ? (platform::kMbTopmost | platform::kMbSystemModal)
                                : platform::kMbSetForeground;
  const std::int32_t fullStyle = style | mode;
  if (infra.services.messageBox == nullptr) return SafeAnswer(style);
  return infra.services.messageBox->Show(prompt, caption.empty() ? "Zarnix" : caption,
                                         fullStyle);
}

void ShowError(Infra& infra, const std::string& message) {
  UiHooks& ui = UiOf(infra);
  ui.ReleaseDrive();
  ui.SetDefaultPointer();
  ShowMsg(infra, message, kStyleStop, "");
}

}  // namespace zarnix
