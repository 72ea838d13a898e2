#include "infra/Infra.h"

#include "infra/UiHooks.h"

namespace zarnix {

UiHooks& UiOf(Infra& infra) {
  static UiHooks none;
  return infra.services.ui != nullptr ? *infra.services.ui : none;
}

}  // namespace zarnix
