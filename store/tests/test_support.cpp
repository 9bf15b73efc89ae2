#include "store/tests/test_support.h"

#include "store/secret_protection.h"
#include "store/users_file_path.h"

UsersFile UsersFileIn(const TempFolder& folder, CredentialKind kind) {
  return UsersFile{folder.path() + kUsersFileName, kind};
}

std::vector<uint8_t> SampleRecord(uint32_t seed) {
  std::vector<uint8_t> record(kStoredRecordSize);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint8_t& b : record) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return record;
}

std::vector<uint8_t> ExpectedPasswordBlock(const std::u16string& text) {
  std::vector<uint8_t> block(kPasswordBlockSize, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    block[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    block[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return block;
}

std::string ReferenceBase64(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (++column == 72) {
      out += "\r\n";
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) put(kAlphabet[(v >> s) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = bytes[i] << 16;
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    out += "=";
  }
  return out;
}
