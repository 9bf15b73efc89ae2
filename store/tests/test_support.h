#pragma once

// Helpers shared by the store's tests: scratch folders and whole-file access
// by UTF-16 path (test_support_win.cpp / test_support_linux.cpp), and test data.

#include <cstdint>
#include <string>
#include <vector>

#include "store/users_store.h"

// A fresh, empty folder, removed with its contents on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::u16string& path() const { return path_; }
  // `name` inside the folder.
  std::u16string File(const std::u16string& name) const;

 private:
  std::u16string path_;
};

bool FileExists(const std::u16string& path);
// The whole file, or an empty string when it cannot be read.
std::string ReadFileBytes(const std::u16string& path);
bool WriteFileBytes(const std::u16string& path, const std::string& bytes);

// A users file named as the store names it, inside `folder`.
UsersFile UsersFileIn(const TempFolder& folder, CredentialKind kind);

// A registration record whose bytes depend on `seed`.
std::vector<uint8_t> SampleRecord(uint32_t seed);

// `text` as UTF-16LE bytes followed by zeros up to 2000 bytes.
std::vector<uint8_t> ExpectedPasswordBlock(const std::u16string& text);

// Base64 as the users files hold it: standard alphabet, "=" padding, CR LF
// after every 72 output characters (also at the very end). Written here
// independently of the XML library, as the reference for layout checks.
std::string ReferenceBase64(const std::vector<uint8_t>& bytes);

std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);
