// Windows: diagnostics go to the debugger output.
#include <windows.h>

#include "common/diagnostics_output.h"

namespace ostrel {

void WriteDiagnosticsLine(const char* line) noexcept {
  // Lines are ASCII text made by ReportFailure/ReportEvent; bytes outside
  // ASCII become '?' rather than being decoded.
  wchar_t wide[520];
  size_t i = 0;
  for (; line[i] != '\0' && i + 2 < sizeof wide / sizeof wide[0]; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    wide[i] = c < 0x80 ? static_cast<wchar_t>(c) : L'?';
  }
  wide[i++] = L'\n';
  wide[i] = L'\0';
  OutputDebugStringW(wide);
}

}  // namespace ostrel
