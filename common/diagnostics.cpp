// Formatting and dispatch of diagnostics lines; the default output is per OS
// (diagnostics_win.cpp, diagnostics_linux.cpp).
#include "common/diagnostics.h"

#include <atomic>
#include <cstdio>

#include "common/diagnostics_output.h"

namespace ostrel {
namespace {

struct SinkSlot {
  DiagnosticsSink sink;
  void* context;
};

std::atomic<const SinkSlot*> g_sink{nullptr};
// Two slots alternate so a reader never sees a half-written pair; a sink is
// changed by tests only, never concurrently with itself.
SinkSlot g_slots[2];
int g_nextSlot = 0;

void Emit(const char* line) noexcept {
  const SinkSlot* slot = g_sink.load(std::memory_order_acquire);
  if (slot != nullptr && slot->sink != nullptr) {
    slot->sink(line, slot->context);
    return;
  }
  WriteDiagnosticsLine(line);
}

}  // namespace

void ReportFailure(const char* function, const char* call, long long code) noexcept {
  char line[512];
  std::snprintf(line, sizeof line, "ostrel: %s: %s failed, code %lld (0x%llx)",
                function ? function : "?", call ? call : "?", code,
                static_cast<unsigned long long>(code) & 0xFFFFFFFFull);
  Emit(line);
}

void ReportEventLine(const char* function, const char* text) noexcept {
  char line[512];
  std::snprintf(line, sizeof line, "ostrel: %s: %s", function ? function : "?",
                text ? text : "");
  Emit(line);
}

void SetDiagnosticsSink(DiagnosticsSink sink, void* context) noexcept {
  if (sink == nullptr) {
    g_sink.store(nullptr, std::memory_order_release);
    return;
  }
  SinkSlot* slot = &g_slots[g_nextSlot];
  g_nextSlot ^= 1;
  slot->sink = sink;
  slot->context = context;
  g_sink.store(slot, std::memory_order_release);
}

}  // namespace ostrel
