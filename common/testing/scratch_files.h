// Test helpers shared by every subsystem's tests: scratch folders, whole-file
// access by UTF-16 path and UTF-16 conversions (scratch_files_win.cpp /
// scratch_files_linux.cpp). Test builds only.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh, empty folder in the system's temporary folder, removed with its
// contents on destruction. path() is empty when it could not be created.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::u16string& path() const { return path_; }
  // `name` inside the folder (joined with the system's separator).
  std::u16string File(const std::u16string& name) const;
  // The same as UTF-8, for interfaces that take narrow paths.
  std::string File8(const std::string& name) const;
  // Names of the files and folders inside, sorted.
  std::vector<std::u16string> Names() const;

 private:
  std::u16string path_;
};

bool FileExists(const std::u16string& path);
// The whole file, or an empty string when it cannot be read.
std::string ReadFileBytes(const std::u16string& path);
// Creates or truncates the file and writes `bytes`. True when all went in.
bool WriteFileBytes(const std::u16string& path, const std::string& bytes);
bool CreateFolder(const std::u16string& path);

std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);
// UTF-8 text as UTF-16LE bytes (no byte-order mark).
std::string Utf16LeBytes(const std::string& utf8);

}  // namespace testsupport
