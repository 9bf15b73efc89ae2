#include "provider/module_use.h"

namespace ostrel {

ModuleUse& CurrentModuleUse() noexcept {
  static ModuleUse use;
  return use;
}

}  // namespace ostrel
