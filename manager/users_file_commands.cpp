#include "manager/users_file_commands.h"

#include <vector>

#include "common/utf_convert.h"

namespace ostrel {

namespace {

// Entries one /DELETE removes at most: a bound on the loop should the file
// change under it.
constexpr int kMaxDeletions = 10000;

std::string FileName(CredentialKind scope, const UsersFile& file) {
  return std::string("the ") + ScopeName(scope) + " users file " + Utf16ToUtf8(file.path);
}

// False, with the reason on the error stream, when the scope has no file path.
bool HasPath(CredentialKind scope, const UsersFile& file, ConsoleStreams& streams) {
  if (!file.path.empty()) return true;
  streams.Err(std::string("ostrel: no path for the ") + ScopeName(scope) + " users file\n");
  return false;
}

}  // namespace

int ListUsersFiles(const ConsoleCommand& command, const UsersFileFinder& fileOf, ConsoleStreams& streams) {
  streams.Out(ListHeader());
  int printed = 0;
  bool damaged = false;
  for (const CredentialKind scope : {CredentialKind::Local, CredentialKind::Remote}) {
    if (!command.bothScopes && scope != command.scope) continue;
    const UsersFile file = fileOf(scope);
    if (!HasPath(scope, file, streams)) return kExitFailed;
    const std::u16string preferred = ReadPreferredKey(file);
    const EntryListing listing = ListEntriesChecked(file);
    for (const EntrySummary& entry : listing.entries) {
      streams.Out(ListLine(scope, entry.domain, entry.user, preferred));
      ++printed;
    }
    if (listing.load == UsersFileLoad::kDamaged) {
      streams.Err("ostrel: " + FileName(scope, file) +
                  " does not load whole (damaged, cut short or unreadable); only the entries before the damage are listed\n");
      damaged = true;
    }
  }
  if (damaged) return kExitFailed;
  return printed > 0 ? kExitSuccess : kExitNothingFound;
}

int DeleteAccountEntries(const ConsoleCommand& command, const UsersFileFinder& fileOf, ConsoleStreams& streams) {
  const UsersFile file = fileOf(command.scope);
  if (!HasPath(command.scope, file, streams)) return kExitFailed;
  // Positions close up after each removal, so the file is listed again
  // before each one.
  int deleted = 0;
  for (; deleted < kMaxDeletions; ++deleted) {
    const EntryListing listing = ListEntriesChecked(file);
    if (listing.load == UsersFileLoad::kDamaged) {
      streams.Err("ostrel: " + FileName(command.scope, file) +
                  " does not load whole (damaged, cut short or unreadable); it is left as it is\n");
      return kExitFailed;
    }
    const std::vector<EntrySummary>& entries = listing.entries;
    size_t position = 0;
    while (position < entries.size() &&
           !SameAccount(entries[position].domain, entries[position].user, command.domain, command.user))
      ++position;
    if (position == entries.size()) break;
    if (!RemoveEntry(file, position)) {
      streams.Err("ostrel: the users file could not be changed (see the diagnostics)\n");
      return kExitFailed;
    }
  }
  const std::string account = Utf16ToUtf8(command.domain) + "\\" + Utf16ToUtf8(command.user);
  if (deleted == 0) {
    streams.Err("ostrel: no entry for " + account + " in the " + ScopeName(command.scope) + " users file\n");
    return kExitNothingFound;
  }
  streams.Out("deleted\t" + std::to_string(deleted) + "\t" + ScopeName(command.scope) + "\t" + account + "\n");
  return kExitSuccess;
}

}  // namespace ostrel
