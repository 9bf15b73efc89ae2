// What the users list and the keys list show, and how a users-list item
// leads back to its entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/decimal_text.h"
#include "store/credential_kind.h"

namespace ostrel {

// Items of the Remote file carry their position plus this offset.
constexpr long kRemoteParameterOffset = 1000000;

// The item parameter of the entry at 0-based `position` of the file of `kind`.
long UsersItemParameter(CredentialKind kind, size_t position);

struct EntryRef {
  CredentialKind kind = CredentialKind::Local;
  size_t position = 0;
};

// The entry an item parameter names. False for a negative parameter, which
// no item carries.
bool EntryFromParameter(long parameter, EntryRef* entry);

// The users-list group of a kind: 0 "Local Login", 1 "Remote Login".
int UsersGroupId(CredentialKind kind);

// The "#" text of the key at 0-based `index`: its 1-based number, followed by
// " (Selected)" when `name` is exactly `chosen` and at least two devices are
// attached (with one device there is nothing to choose between).
std::u16string KeyItemText(size_t index, const std::u16string& name, const std::u16string& chosen,
                           size_t deviceCount);

}  // namespace ostrel
