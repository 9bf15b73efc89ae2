// MyCF: the module's static class factory (module.cpp). Its QueryInterface
// and CreateInstance hand out the provider; the provider's QueryInterface
// hands out the factory, so either object leads to the other.
#pragma once

#include <objbase.h>

#include "provider/ref_count.h"

namespace ostrel {

// The factory singleton, after adding a reference to it.
IClassFactory* ReferencedFactory() noexcept;
// The factory's reference counter (DllCanUnloadNow).
const RefCount& FactoryReferences() noexcept;
// The module's instance handle (resources).
HINSTANCE ModuleInstance() noexcept;

}  // namespace ostrel
