// Keeps C++ exceptions inside the module: every COM entry point runs its body
// through Guarded, which turns an escaping exception into an HRESULT.
#pragma once

#include <windows.h>

#include <new>

#include "common/diagnostics.h"

namespace ostrel {

// Runs `body` (returning HRESULT); std::bad_alloc gives E_OUTOFMEMORY, any
// other exception E_FAIL.
template <typename Body>
HRESULT Guarded(const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ReportEventLine(where, "out of memory");
    return E_OUTOFMEMORY;
  } catch (...) {
    ReportEventLine(where, "exception");
    return E_FAIL;
  }
}

}  // namespace ostrel
