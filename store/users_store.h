#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/credential_kind.h"

// Operations on the users files. Every operation reloads its file; nothing is
// cached between calls. Operations that write hold an exclusive lock on the
// file (a lock file beside it) for their whole load-change-save and replace
// the file atomically, so concurrent writers in other processes never undo
// each other's changes and a reader never sees a half-written file. The Local
// file is given a DACL that lets only SYSTEM and Administrators in.
//
// Readers wait at most 100 ms for the lock and then read without it (the
// file is always whole); the manager's writers wait up to 10 s. A file that
// exists but does not load completely (unreadable, larger than 16 MB, not
// parsed to the end of its root element) lists no further than it was read,
// and no write operation replaces it: they fail and leave it byte for byte.
// A missing (or empty) file is created by the first write.
//
// Every operation is noexcept: a failed allocation is its failure result.
//
// Entries are addressed by their 0-based position among the children of
// "users"; positions close up when an entry is removed.

// One users file: where it is and which kind it holds (the kind decides the
// protection scope of new blobs and the file's access rights).
struct UsersFile {
  std::u16string path;
  CredentialKind kind;
};

// The users file of `kind` at its standard place (UsersFilePath).
UsersFile UsersFileOf(CredentialKind kind) noexcept;

// One entry as the provider reads it.
struct UserEntry {
  std::u16string domain;
  std::u16string user;
  std::vector<uint8_t> passwordBlob;  // decoded "p": protected PasswordBlock
  std::vector<uint8_t> recordBlob;    // decoded "k": protected registration record
  int recordLength = 0;               // "ke": plaintext length of recordBlob
  // "kc": the highest signature counter accepted for this entry's key; absent
  // until the first logon records one (files of older versions have none).
  bool hasCounter = false;
  uint32_t counter = 0;
};

// Domain and user name of one entry, for lists.
struct EntrySummary {
  std::u16string domain;
  std::u16string user;
};

// Adds an entry at the end of the file. `password` is zero-terminated (null is
// empty) and has at most 999 UTF-16 units; `record` is `recordLength` bytes and
// must be 2347 long. Both secrets are protected (machine scope for Local, the
// current user for Remote). Returns true when the entry was saved; false when
// an argument is out of range, protection failed, the file could not be locked
// or saved - in which case the file is unchanged.
bool AddEntry(const UsersFile& file, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) noexcept;
bool AddEntry(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) noexcept;

// Removes the entry at `position`. Returns true when it existed and the file
// was saved; a position not less than the number of entries writes nothing.
bool RemoveEntry(const UsersFile& file, size_t position) noexcept;
bool RemoveEntry(CredentialKind kind, size_t position) noexcept;

// Writes the preferred key's device path (root attribute "hid") into one file,
// creating the file if needed. An empty path means no preferred key.
bool SetPreferredKey(const UsersFile& file, const std::u16string& devicePath) noexcept;
// The same for the Local file and then the Remote file. True when both saved.
bool SetPreferredKey(const std::u16string& devicePath) noexcept;

// The preferred key's device path of the file of `kind`; empty when none is
// set or the file is missing.
std::u16string ReadPreferredKey(const UsersFile& file) noexcept;
std::u16string ReadPreferredKey(CredentialKind kind) noexcept;

// Domain and user name of every entry, in order. A missing file, or one
// without "users", has no entries.
std::vector<EntrySummary> ListEntries(const UsersFile& file) noexcept;
std::vector<EntrySummary> ListEntries(CredentialKind kind) noexcept;

// How a users file loaded.
enum class UsersFileLoad {
  kWhole,    // read and parsed to the end of its root element
  kNone,     // missing, or without any text: no entries
  kDamaged,  // there but unreadable, too large or not parsed to its end
};

// The entries of one file and whether the file loaded whole: a damaged file
// lists what was read before the damage.
struct EntryListing {
  std::vector<EntrySummary> entries;
  UsersFileLoad load = UsersFileLoad::kNone;
};
EntryListing ListEntriesChecked(const UsersFile& file) noexcept;

// Reads the entry at `position` into `entry`. Returns false, leaving `entry`
// unchanged, when there is no such entry.
bool ReadEntry(const UsersFile& file, size_t position, UserEntry& entry) noexcept;
bool ReadEntry(CredentialKind kind, size_t position, UserEntry& entry) noexcept;

// Every entry of the file, in order, from one load (so a file replaced
// meanwhile cannot shift one entry's position against another's).
std::vector<UserEntry> ReadEntries(const UsersFile& file) noexcept;

// Re-protects, for the account the caller runs under, the secrets of every
// entry of the Local file at `localPath` whose "kp" reads 0 (or is missing),
// and marks each such entry "kp" = 1 whether or not its blobs could be opened.
// Saves only when an entry was handled. Returns the number of entries handled
// (0: nothing written), or -1 when nothing was written because the file could
// not be locked within 100 ms (the next call tries again), did not load
// completely, or could not be saved.
int ReprotectEntries(const std::u16string& localPath) noexcept;

// What became of a signature counter's write-back.
enum class CounterWrite {
  kWritten,    // the entry now holds the counter
  kNotHigher,  // the entry already holds this counter or a higher one
  kBusy,       // another process held the file for longer than 100 ms
  kNoEntry,    // no entry at that position holds this registration record
  kFailed,     // the file did not load whole or could not be saved
};

// Records `counter` as entry `position`'s highest accepted signature counter
// ("kc"), under the exclusive lock and with an atomic replacement like every
// other write. The entry must still hold `recordBlob` (positions shift when
// the manager deletes an entry meanwhile). Waits at most 100 ms for the lock:
// the logon goes on whether or not the counter could be written, and a file
// that cannot be written is left byte for byte. Never lowers a stored value.
CounterWrite RecordSignatureCounter(const UsersFile& file, size_t position, const std::vector<uint8_t>& recordBlob,
                                    uint32_t counter) noexcept;
CounterWrite RecordSignatureCounter(CredentialKind kind, size_t position, const std::vector<uint8_t>& recordBlob,
                                    uint32_t counter) noexcept;
