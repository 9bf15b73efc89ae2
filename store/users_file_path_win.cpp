// Locations of the users files on Windows.
#include "store/users_file_path.h"

#include <new>

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <strsafe.h>

#include "common/wide.h"

const char16_t kUsersFileName[] = u"\\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml";

namespace {

// Fills `folder` (kUsersPathCapacity units, zero-filled) with the folder of `kind`.
bool FolderOf(CredentialKind kind, wchar_t* folder) {
  if (kind == CredentialKind::Local) {
    const UINT length = GetSystemDirectoryW(folder, kUsersPathCapacity);
    return length != 0 && length < kUsersPathCapacity;
  }
  PIDLIST_ABSOLUTE items = nullptr;
  if (FAILED(SHGetKnownFolderIDList(FOLDERID_LocalAppData, 0, nullptr, &items)) || items == nullptr) {
    return false;
  }
  const bool ok = SHGetPathFromIDListEx(items, folder, kUsersPathCapacity, GPFIDL_DEFAULT) != FALSE;
  ILFree(items);
  return ok;
}

}  // namespace

std::u16string UsersFilePath(CredentialKind kind) noexcept {
  wchar_t path[kUsersPathCapacity] = {};
  if (!FolderOf(kind, path)) return std::u16string();
  // A folder that leaves no room for the name is a failure, not a cut path.
  if (FAILED(StringCchCatW(path, kUsersPathCapacity, AsWide(kUsersFileName)))) return std::u16string();
  try {
    return std::u16string(AsU16(path));
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}
