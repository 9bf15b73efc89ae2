// The diagnostics channel: why an operation failed, one line per event.
//
// Every layer reports its failures here before returning its failure result:
// the function, the call that failed and that call's code (a Win32 error, an
// HRESULT, an NTSTATUS, errno, or the layer's own status). Lines go to the
// debugger output on Windows (OutputDebugStringW, readable with the usual
// debug-output viewers) and nowhere on Linux unless a sink is installed.
//
// Never pass a secret: no password, registration record, key handle,
// challenge or signature may appear in a line. Texts are fixed strings of the
// caller (names of calls and short reasons, at most with a status code
// formatted in), not data.
#pragma once

namespace ostrel {

// Reports "<function>: <call> failed, code <code>" (code in decimal and hex).
void ReportFailure(const char* function, const char* call, long long code) noexcept;

// Reports "<function>: <text>" for an event that has no code. (Not named
// ReportEvent: <windows.h> turns that name into the event-log call
// ReportEventW wherever it is included first.)
void ReportEventLine(const char* function, const char* text) noexcept;

// Receives each finished line (without line break). Called on the reporting
// thread; must not report itself.
using DiagnosticsSink = void (*)(const char* line, void* context);

// Installs `sink` (null restores the default output). Tests use it to read
// what a failure said. Lines in flight while the sink changes may still go to
// the old one.
void SetDiagnosticsSink(DiagnosticsSink sink, void* context) noexcept;

}  // namespace ostrel

// Reports a failure of `call` with `code` from the enclosing function.
#define OSTREL_REPORT_FAILURE(call, code) \
  ::ostrel::ReportFailure(__func__, (call), static_cast<long long>(code))
#define OSTREL_REPORT_EVENT(text) ::ostrel::ReportEventLine(__func__, (text))
