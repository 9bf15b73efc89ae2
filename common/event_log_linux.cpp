// Linux builds exist for tests of the portable code: there is no event log.
#include "common/event_log.h"

namespace ostrel {

void RaiseEvent(EventId, std::initializer_list<std::u16string>) noexcept {}

bool RegisterEventSourceEntry(const std::u16string&) noexcept { return true; }

void RemoveEventSourceEntry() noexcept {}

}  // namespace ostrel
