// The three fields every tile has, with their types, labels and states.
#pragma once

#include "provider/credential_provider_interfaces.h"

namespace ostrel {

enum FieldId : DWORD {
  kFieldImage = 0,
  kFieldTitle = 1,
  kFieldPrompt = 2,
  kFieldCount = 3,
};

// Field id 3 is answered by the string and submit-button getters without
// being described.
constexpr DWORD kFieldSubmit = 3;

struct FieldEntry {
  DWORD id;
  CREDENTIAL_PROVIDER_FIELD_TYPE type;
  const wchar_t* label;
  CREDENTIAL_PROVIDER_FIELD_STATE state;
};

inline constexpr FieldEntry kFields[] = {
    {kFieldImage, CPFT_TILE_IMAGE, L"Image", CPFS_DISPLAY_IN_BOTH},
    {kFieldTitle, CPFT_LARGE_TEXT, L"Ostrel", CPFS_DISPLAY_IN_BOTH},
    {kFieldPrompt, CPFT_SMALL_TEXT, L"Prompt", CPFS_DISPLAY_IN_SELECTED_TILE},
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kFieldCount, "one table row per field");

}  // namespace ostrel
