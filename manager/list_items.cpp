#include "manager/list_items.h"

namespace ostrel {

long UsersItemParameter(CredentialKind kind, size_t position) {
  const long base = kind == CredentialKind::Remote ? kRemoteParameterOffset : 0;
  return base + static_cast<long>(position);
}

bool EntryFromParameter(long parameter, EntryRef* entry) {
  if (parameter < 0) return false;
  if (parameter < kRemoteParameterOffset) {
    *entry = {CredentialKind::Local, static_cast<size_t>(parameter)};
  } else {
    *entry = {CredentialKind::Remote, static_cast<size_t>(parameter - kRemoteParameterOffset)};
  }
  return true;
}

int UsersGroupId(CredentialKind kind) { return kind == CredentialKind::Remote ? 1 : 0; }

std::u16string KeyItemText(size_t index, const std::u16string& name, const std::u16string& chosen,
                           size_t deviceCount) {
  std::u16string text = DecimalText(index + 1);
  if (deviceCount >= 2 && name == chosen) text += u" (Selected)";
  return text;
}

}  // namespace ostrel
