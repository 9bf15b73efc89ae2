// The default destination of diagnostics lines, one implementation per OS.
#pragma once

namespace ostrel {

// Writes one finished line (no line break included). Must not allocate on
// the heap or report itself.
void WriteDiagnosticsLine(const char* line) noexcept;

}  // namespace ostrel
