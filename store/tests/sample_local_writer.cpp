// Test helper (Windows): writes one Local users file through the store, for
// the layout check that reads it back with tools of its own.
// usage: sample_local_writer FOLDER
// Writes FOLDER\Ostrel{...}.xml with one entry (domain "CORP", user "alice",
// password "Sample-Pa55", a sample registration record) and FOLDER\record.bin,
// the record's plaintext. Exit code 0 on success.
#include <cstdio>

#include "store/tests/test_support.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_local_writer FOLDER\n");
    return 64;
  }
  const std::u16string folder = ToUtf16(argv[1]);
  const UsersFile local{folder + kUsersFileName, CredentialKind::Local};
  const std::vector<uint8_t> record = SampleRecord(42);
  if (!AddEntry(local, u"CORP", u"alice", u"Sample-Pa55", record.data(), record.size())) {
    std::fprintf(stderr, "sample_local_writer: AddEntry failed\n");
    return 1;
  }
  const std::string bytes(record.begin(), record.end());
  return WriteFileBytes(folder + u"\\record.bin", bytes) ? 0 : 2;
}
