/*
 * Implements the scratch folder and whole-file helpers on Windows with the wide Win32 file calls.
 * The UTF-16 paths are passed through AsWide unconverted. The destructor empties and removes the
 * folder with RemoveTree.
 */
#include <windows.h>

#include <algorithm>

#include "common/testing/scratch_files.h"
#include "common/wide.h"

namespace testsupport {
namespace {

// Removes the folder's contents depth-first, then the folder itself, because RemoveDirectoryW only
// removes an empty folder. Failures are not reported.
void RemoveTree(const std::u16string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(AsWide(folder + u"\\*"), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = AsU16(found.cFileName);
      // The listing includes the folder's own "." and ".." entries; following them would recurse
      // without end.
      if (name == u"." || name == u"..") continue;
      const std::u16string full = folder + u"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // Clears read-only and similar attributes first, since DeleteFileW refuses a read-only
        // file.
        SetFileAttributesW(AsWide(full), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(AsWide(full));
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(AsWide(folder));
}

}  // namespace

ScratchFolder::ScratchFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  // GetTempPathW returns zero on failure. path_ then stays empty.
  if (GetTempPathW(MAX_PATH, base) == 0) return;
  // CreateDirectoryW fails on an existing name, so each success is a fresh folder. The attempt
  // number changes the name when the process id and tick count repeat. After 100 failures path_
  // stays empty.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::u16string candidate =
        std::u16string(AsU16(base)) + u"ostrel-test-" +
        ToUtf16(std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                "-" + std::to_string(attempt));
    if (CreateDirectoryW(AsWide(candidate), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

std::vector<std::u16string> ScratchFolder::Names() const {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(AsWide(path_ + u"\\*"), &found);
  // A search that cannot start, as under an empty path_, gives an empty list.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name = AsU16(found.cFileName);
    if (name != u"." && name != u"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::u16string& path) {
  // Any readable attributes count, so folders exist too.
  return GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::u16string& path) {
  // The sharing flags let the file be read while other handles have it open.
  HANDLE h = CreateFileW(AsWide(path), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  // CREATE_ALWAYS creates or truncates; sharing mode 0 keeps other handles out while writing.
  HANDLE h = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(h);
  return ok;
}

bool CreateFolder(const std::u16string& path) {
  // Fails when anything already has that name.
  return CreateDirectoryW(AsWide(path), nullptr) != FALSE;
}

}  // namespace testsupport
