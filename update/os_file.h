// Files by UTF-16 path, the little the update service needs (per-OS:
// os_file_win.cpp, os_file_linux.cpp). Every OsFile closes its handle.
#pragma once

#include <cstdint>
#include <string>

namespace update {

class OsFile {
 public:
  OsFile() = default;
  OsFile(OsFile&& other) noexcept : handle(other.handle) { other.handle = kClosed; }
  OsFile& operator=(OsFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle = other.handle;
      other.handle = kClosed;
    }
    return *this;
  }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile() { Close(); }

  // Opens an existing file for reading, shared with other readers only: on
  // Windows nobody may write, delete or rename the file while it is open,
  // so what is checked through this handle is what is read through it.
  static OsFile OpenRead(const std::u16string& path);
  // Creates or truncates a file for writing, not shared.
  static OsFile CreateWrite(const std::u16string& path);
  // Creates a file that must not exist yet, for writing, not shared. It
  // takes the security its folder gives new files (Windows).
  static OsFile CreateNew(const std::u16string& path);

  bool IsOpen() const { return handle != kClosed; }
  // The platform's handle (a HANDLE on Windows, a descriptor elsewhere).
  intptr_t Native() const { return handle; }
  bool Size(uint64_t* size) const;
  bool Seek(uint64_t offset);
  bool Position(uint64_t* position) const;
  // Reads up to `count` bytes at the current position; `*read` is what was
  // read (0 at the end). False on a failed read.
  bool Read(void* buffer, uint32_t count, uint32_t* read);
  // Writes all `count` bytes; false on a failed or short write.
  bool Write(const void* data, uint32_t count);
  // Sets the last-write time from a zip item's MS-DOS date and time (local
  // time). False when the values or the call fail.
  bool SetDosTime(uint16_t dosDate, uint16_t dosTime);
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle = kClosed;
};

// Deletes a file; true when it is gone afterwards (also when it never was).
bool RemoveFile(const std::u16string& path);
// Renames `from` to `to`; fails when `to` exists. With `allowCopy`, a
// target on another volume is reached by copying and deleting (Windows).
bool RenameFile(const std::u16string& from, const std::u16string& to, bool allowCopy = false);
bool FileExists(const std::u16string& path);
// Creates every missing folder of `path` up to (not including) its last
// component. True when they all exist afterwards.
bool CreateParentFolders(const std::u16string& path);
// True when `path` is absolute (drive or UNC on Windows, "/" elsewhere).
bool IsAbsolutePath(const std::u16string& path);
// The current directory with a trailing separator.
std::u16string CurrentFolder();
// Joins a folder with a trailing separator and a relative name, turning the
// name's separators into the platform's.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

}  // namespace update
