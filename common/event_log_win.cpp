#include <windows.h>

#include <map>
#include <mutex>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/wide.h"

namespace ostrel {

namespace {

constexpr size_t kMaxInsertions = 8;

WORD EventType(EventId id) {
  switch (id) {
    case EventId::kKeyLogon:
    case EventId::kUpdateInstalled:
      return EVENTLOG_INFORMATION_TYPE;
    case EventId::kPasswordUnreadable:
      return EVENTLOG_ERROR_TYPE;
    case EventId::kKeyAnswerRejected:
    case EventId::kUpdateRefused:
    case EventId::kServiceRefused:
      break;
  }
  return EVENTLOG_WARNING_TYPE;
}

// Events that a device or a caller can provoke over and over (a key that
// keeps answering wrongly, a client that keeps sending refused requests):
// the same event with the same texts is written at most once a minute, so
// that nobody can flood the log with them.
bool Throttled(EventId id) {
  return id == EventId::kKeyAnswerRejected || id == EventId::kServiceRefused;
}

constexpr ULONGLONG kRepeatWindowMs = 60 * 1000;
constexpr size_t kRememberedEventsMax = 64;

// True when the same event was written less than a minute ago; else records
// it as written now.
bool SeenRecently(EventId id, std::initializer_list<std::u16string> insertions) {
  static std::mutex lock;
  static std::map<std::u16string, ULONGLONG> lastWritten;
  std::u16string key(1, static_cast<char16_t>(id));
  for (const std::u16string& text : insertions) {
    key += u'\n';
    key += text;
  }
  const ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> hold(lock);
  const auto found = lastWritten.find(key);
  if (found != lastWritten.end() && now - found->second < kRepeatWindowMs) return true;
  if (lastWritten.size() >= kRememberedEventsMax) lastWritten.clear();
  lastWritten[key] = now;
  return false;
}

}  // namespace

void RaiseEvent(EventId id, std::initializer_list<std::u16string> insertions) noexcept {
  if (insertions.size() > kMaxInsertions) {
    OSTREL_REPORT_EVENT("too many insertion strings");
    return;
  }
  try {
    if (Throttled(id) && SeenRecently(id, insertions)) return;
  } catch (...) {
    return;  // no memory to remember it: not written either
  }
  HANDLE source = RegisterEventSourceW(nullptr, AsWide(kEventSourceName));
  if (source == nullptr) {
    OSTREL_REPORT_FAILURE("RegisterEventSourceW", GetLastError());
    return;
  }
  const wchar_t* strings[kMaxInsertions] = {};
  WORD count = 0;
  for (const std::u16string& text : insertions) strings[count++] = AsWide(text);
  if (!ReportEventW(source, EventType(id), 0, static_cast<DWORD>(id), nullptr, count, 0,
                    count > 0 ? strings : nullptr, nullptr)) {
    OSTREL_REPORT_FAILURE("ReportEventW", GetLastError());
  }
  DeregisterEventSource(source);
}

bool RegisterEventSourceEntry(const std::u16string& messageFile) noexcept {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, AsWide(kEventSourceKey), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    OSTREL_REPORT_FAILURE("RegCreateKeyExW", status);
    return false;
  }
  // The event log expands this value before it loads the file.
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(messageFile.c_str()),
                          static_cast<DWORD>((messageFile.size() + 1) * sizeof(char16_t)));
  if (status == ERROR_SUCCESS) {
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                            sizeof(types));
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    OSTREL_REPORT_FAILURE("RegSetValueExW", status);
    return false;
  }
  return true;
}

void RemoveEventSourceEntry() noexcept {
  const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, AsWide(kEventSourceKey), KEY_WOW64_64KEY, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    OSTREL_REPORT_FAILURE("RegDeleteKeyExW", status);
}

}  // namespace ostrel
