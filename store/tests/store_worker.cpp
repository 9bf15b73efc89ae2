// Test helper: one writer of a Local users file, run as a process of its own.
// usage: store_worker USERS_FILE TAG COUNT RESULT_FILE GO_FILE
// Waits until GO_FILE exists, then COUNT times adds the entry TAG-i and runs
// ReprotectEntries. ReprotectEntries gives up when the other writer holds
// the file for more than a moment (the logon screen asks again on its next
// count), so a call that wrote nothing for that reason is repeated here.
// Writes the total of entries that its ReprotectEntries calls handled to
// RESULT_FILE. Exit code 0 when every call succeeded in the end.
//
// usage: store_worker --hold USERS_FILE TIMES HOLD_MS GO_FILE
// Waits until GO_FILE exists, then TIMES times holds the file's exclusive
// lock for HOLD_MS and lets it go for as long, as a backup tool might.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "store/tests/concurrency_entries.h"
#include "store/tests/test_support.h"
#include "store/users_file_io.h"
#include "store/users_store.h"

namespace {

bool WaitForGo(const std::u16string& go) {
  for (int waited = 0; !FileExists(go); ++waited) {
    if (waited > 60000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int HoldLock(char** argv) {
  const UsersFile file{ToUtf16(argv[2]), CredentialKind::Local};
  const int times = std::atoi(argv[3]);
  const int holdMs = std::atoi(argv[4]);
  if (!WaitForGo(ToUtf16(argv[5]))) return 5;
  for (int i = 0; i < times; ++i) {
    {
      UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kWriterLockWaitMs);
      if (!lock.held()) return 6;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--hold") return HoldLock(argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: store_worker USERS_FILE TAG COUNT RESULT_FILE GO_FILE\n");
    return 64;
  }
  const UsersFile file{ToUtf16(argv[1]), CredentialKind::Local};
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  const std::u16string go = ToUtf16(argv[5]);
  for (int waited = 0; !FileExists(go); ++waited) {
    if (waited > 60000) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long handled = 0;
  for (int i = 0; i < count; ++i) {
    const ConcurrencyEntry entry = MakeConcurrencyEntry(tag, i);
    if (!AddEntry(file, entry.domain, entry.user, entry.password.c_str(), entry.record.data(),
                  entry.record.size())) {
      std::fprintf(stderr, "store_worker %s: AddEntry %d failed\n", tag.c_str(), i);
      return 2;
    }
    int r = ReprotectEntries(file.path);
    for (int retry = 0; r < 0 && retry < 2000; ++retry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      r = ReprotectEntries(file.path);
    }
    if (r < 0) {
      std::fprintf(stderr, "store_worker %s: ReprotectEntries after %d failed\n", tag.c_str(), i);
      return 3;
    }
    handled += r;
  }
  return WriteFileBytes(ToUtf16(argv[4]), std::to_string(handled)) ? 0 : 4;
}
