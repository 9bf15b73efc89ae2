#include "tools/updateserver/publish.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tools/updateserver/release_service.h"
#include "update/diff/chunker.h"
#include "update/diff/signature.h"

namespace updateserver {
namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsProgram(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

}  // namespace

bool HasAuthenticodeSignature(const std::vector<uint8_t>& b) {
  if (b.size() < 0x40 || !IsProgram(b)) return false;
  const size_t pe = U32(b, 0x3C);
  if (pe > b.size() || b.size() - pe < 24 + 2 || U32(b, pe) != 0x00004550) return false;
  const size_t optional = pe + 24;
  const uint16_t magic = U16(b, optional);
  // The data directories start at 96 (PE32) or 112 (PE32+); the security
  // directory is entry 4, 8 bytes each.
  const size_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
  if (directories == optional) return false;
  const size_t numberAt = directories - 4;
  if (numberAt + 4 > b.size() || U32(b, numberAt) < 5) return false;
  const size_t security = directories + 4 * 8;
  if (security + 8 > b.size()) return false;
  const uint64_t offset = U32(b, security);  // a file offset for this directory
  const uint64_t size = U32(b, security + 4);
  if (offset == 0 || size < 8 || offset + size > b.size()) return false;
  const uint32_t length = U32(b, static_cast<size_t>(offset));
  const uint16_t revision = U16(b, static_cast<size_t>(offset) + 4);
  const uint16_t type = U16(b, static_cast<size_t>(offset) + 6);
  return length > 8 && length <= size && type == 0x0002 && (revision == 0x0200 || revision == 0x0100);
}

PublishResult PublishFolder(const std::string& folder, bool allowUnsigned) {
  PublishResult result;
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) {
      result.lines.push_back("cannot open the release folder " + folder);
      return result;
    }
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (IsServableName(name) && !EndsWith(name, ".sig")) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  ReleaseConfig config{folder, "", ~uint64_t{0} >> 1, 0};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> signatures;
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes;
    if (!ReadReleaseFile(config, name, config.maxResponseBytes, &bytes)) continue;  // not a regular file
    if (IsProgram(bytes) && !HasAuthenticodeSignature(bytes)) {
      if (!allowUnsigned) {
        result.lines.push_back(name + ": program file without an Authenticode signature; sign it first");
        return result;
      }
      result.lines.push_back(name + ": warning: program file without an Authenticode signature");
    }
    const std::vector<DIFF::Chunk> chunks =
        DIFF::ChunkBuffer(bytes.data(), bytes.size(), DIFF::kDefaultChunkParams);
    signatures.emplace_back(name + ".sig", DIFF::SerializeSignature(
                                               DIFF::MakeSignature(chunks, DIFF::kDefaultChunkParams)));
    result.lines.push_back(name + ": " + std::to_string(bytes.size()) + " bytes, " +
                           std::to_string(chunks.size()) + " chunks");
  }
  for (const auto& [name, bytes] : signatures) {
    const std::string path = folder + "/" + name;
    const std::string temp = path + ".new";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.c_str(), "wb"), &std::fclose);
    const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                         std::fflush(file.get()) == 0;
    file.reset();
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
      std::remove(temp.c_str());
      result.lines.push_back("cannot write " + path);
      return result;
    }
    result.lines.push_back("wrote " + path);
  }
  result.ok = true;
  return result;
}

}  // namespace updateserver
