// Events in the Windows Event Log (Application log, source "Ostrel"): the
// few things an administrator must see. The diagnostics channel stays the
// place for why a call failed; an event says what happened, in words the
// message resource of the logon component holds (events.mc).
//
// Insertion strings are account names, scenario names, paths, endpoints and
// short reasons. Never pass a secret.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace ostrel {

// Event identifiers; each has a message of the same number in events.mc
// with the insertion strings listed here.
enum class EventId : std::uint32_t {
  kKeyLogon = 100,             // information: %1 domain, %2 user, %3 scenario
  kPasswordUnreadable = 200,   // error: %1 domain, %2 user, %3 scope of the users file
  kKeyAnswerRejected = 201,    // warning: %1 what was refused
  kUpdateInstalled = 300,      // information: %1 program path, %2 endpoint
  kUpdateRefused = 301,        // warning: %1 program path, %2 endpoint, %3 reason
  kServiceRefused = 400,       // warning: %1 reason
};

// The event source's name and its key under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog.
constexpr char16_t kEventSourceName[] = u"Ostrel";
constexpr char16_t kEventSourceKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel";

// Writes one event (at most 8 insertion strings). Failures go to the
// diagnostics channel only; raising an event never fails its caller. A
// rejected key answer or a refused service request that repeats with the
// same texts is written at most once a minute per process.
void RaiseEvent(EventId id, std::initializer_list<std::u16string> insertions) noexcept;

// Registers the source with `messageFile` (a full path, stored as
// REG_EXPAND_SZ, the type the event log reads and the package writes) as
// its message file. False when the key or a value could not be written.
bool RegisterEventSourceEntry(const std::u16string& messageFile) noexcept;

// Removes the source's key; a key that is not there is no failure.
void RemoveEventSourceEntry() noexcept;

}  // namespace ostrel
