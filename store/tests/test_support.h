#pragma once

// Helpers of the store's tests: users files in scratch folders (the shared
// test support) and test data.

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/scratch_files.h"
#include "store/users_store.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::ToUtf16;
using testsupport::ToUtf8;
using testsupport::WriteFileBytes;
using TempFolder = testsupport::ScratchFolder;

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
