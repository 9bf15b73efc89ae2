#pragma once

// Which users file an entry lives in. Each kind has a file of its own, with the
// same file name in a different folder (see users_file_path.h).
enum class CredentialKind {
  Local,   // logon and unlock screens of this computer; file in the System directory
  Remote,  // credentials dialog of the enrolling user; file in that user's local app data
};
