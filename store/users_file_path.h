#pragma once

#include <string>

#include "store/credential_kind.h"

// File name of both users files, appended to the folder of the kind.
// "\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml" on Windows.
extern const char16_t kUsersFileName[];

// Room for a users-file path, in UTF-16 units including the terminator.
constexpr unsigned kUsersPathCapacity = 1000;

// Full path of the users file of `kind`. Does not check that the folder or the
// file exists. Returns an empty string when the folder cannot be found or when
// folder and file name together do not fit in kUsersPathCapacity units; callers
// treat an empty path as "no file" and write nothing.
//
// Windows: Local is the System directory, Remote the current user's local
// application-data folder.
// Linux (test builds only): the folders set with SetUsersFolderForTesting, or
// else the environment variables OSTREL_TEST_LOCAL_DIR / OSTREL_TEST_REMOTE_DIR.
std::u16string UsersFilePath(CredentialKind kind) noexcept;

#ifndef _WIN32
// Test builds on Linux: the folder that stands in for the kind's folder.
// An empty folder reverts to the environment variable.
void SetUsersFolderForTesting(CredentialKind kind, const std::u16string& folder);
#endif
