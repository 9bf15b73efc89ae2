// Feeds arbitrary bytes as a Local users file to every reading and
// re-protecting operation of the store (Linux protection model).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/users_store.h"
#include "xml/marklet.h"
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

std::string FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string bytes;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  std::fclose(f);
  return bytes;
}

// True when the users file at `path` loads whole (as the store demands
// before it writes) and serialises to exactly its own bytes (after the
// byte-order mark), i.e. loading it again gives what was saved.
bool SavedFileIsStable(const std::string& path) {
  const std::string bytes = FileBytes(path);
  const std::string bom = "\xEF\xBB\xBF";
  if (bytes.compare(0, bom.size(), bom) != 0) return false;
  const std::string text = bytes.substr(bom.size());
  Marklet::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != 0 || !document.RootClosed()) return false;
  return document.Serialize() == text;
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
  // A file that does not load whole is refused and left byte for byte.
  if (ReprotectEntries(file.path) < 0) {
    if (FileBytes(path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
  }
  // Whatever was handled is marked done: a second pass writes nothing. That
  // holds when the saved file reads back as the document that was saved;
  // a hostile file whose names do not survive a save and load (an element
  // name holding "=" or a quote, or "?" which reads back as a processing
  // instruction) may read back as different entries, or not load whole.
  if (SavedFileIsStable(path) && ReprotectEntries(file.path) != 0) std::abort();
  return 0;
}
