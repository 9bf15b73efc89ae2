#include <windows.h>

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

}  // namespace

void RaiseEvent(EventId id, std::initializer_list<std::u16string> insertions) noexcept {
  if (insertions.size() > kMaxInsertions) {
    OSTREL_REPORT_EVENT("too many insertion strings");
    return;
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
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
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
