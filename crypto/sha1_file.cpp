// SHA-1 over the content of a file.
#include <cstdio>

#include "crypto/file_open.h"
#include "crypto/sha1.h"

int Sha1::HashFile(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return 0;
  std::FILE* file = keycrypto::OpenFileForReading(path);
  if (file == nullptr) return 0;
  // Pieces of 8000 bytes until a shorter piece (the remainder) or end of file.
  // Reading to the end rather than to a size taken beforehand keeps the digest
  // equal to the bytes actually read; a read error fails the whole hash.
  uint8_t piece[8000];
  int ok = 1;
  for (;;) {
    const size_t got = std::fread(piece, 1, sizeof(piece), file);
    if (got != 0) Update(piece, static_cast<uint32_t>(got));
    if (got < sizeof(piece)) {
      if (std::ferror(file)) ok = 0;
      break;
    }
  }
  std::fclose(file);
  return ok;
}
