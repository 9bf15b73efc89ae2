// Feeds arbitrary bytes as a Local users file to every reading and
// re-protecting operation of the store (Linux protection model).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/users_store.h"
#include "xml/utf_convert.h"

namespace {

const UsersFile& ScratchFile() {
  static const UsersFile file = [] {
    char folder[] = "/tmp/ostrel-store-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return UsersFile{Marklet::Utf8ToUtf16(std::string(folder) + "/users.xml"), CredentialKind::Local};
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UsersFile& file = ScratchFile();
  const std::string path = Marklet::Utf16ToUtf8(file.path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const size_t count = ListEntries(file).size();
  for (size_t i = 0; i <= count && i < 64; ++i) {
    UserEntry entry;
    ReadEntry(file, i, entry);
  }
  ReadPreferredKey(file);
  if (ReprotectEntries(file.path) < 0) std::abort();
  // Whatever was handled is marked done: a second pass writes nothing.
  if (ReprotectEntries(file.path) != 0) std::abort();
  return 0;
}
