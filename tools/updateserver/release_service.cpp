#include "tools/updateserver/release_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "crypto/sha1.h"
#include "tools/updateserver/zip_writer.h"

namespace updateserver {
namespace {

ServiceResponse Error(int status, const std::string& why) {
  ServiceResponse response;
  response.status = status;
  response.contentType = "text/plain";
  response.body = why + "\n";
  response.log = "refused (" + std::to_string(status) + "): " + why;
  return response;
}

// Decimal number without sign, leading "+", or overflow.
bool ParseDecimal(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  Sha1 sha;
  sha.Reset();
  for (size_t done = 0; done < bytes.size();) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    sha.Update(bytes.data() + done, piece);
    done += piece;
  }
  sha.Final();
  std::string hex;
  sha.Report(&hex);
  return hex;
}

// The fields "<prefix>1", "<prefix>2", ... up to the first gap.
std::vector<std::string> Numbered(const std::map<std::string, std::string>& form, const std::string& prefix) {
  std::vector<std::string> values;
  for (size_t n = 1;; ++n) {
    const auto it = form.find(prefix + std::to_string(n));
    if (it == form.end()) break;
    values.push_back(it->second);
  }
  return values;
}

}  // namespace

bool IsServableName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ReadReleaseFile(const ReleaseConfig& config, const std::string& name, uint64_t maxBytes,
                     std::vector<uint8_t>* out) {
  if (!IsServableName(name)) return false;
  const std::string path = config.folder + "/" + name;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > maxBytes) {
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  out->resize(static_cast<size_t>(info.st_size));
  return out->empty() || std::fread(out->data(), 1, out->size(), file.get()) == out->size();
}

std::map<std::string, std::string> ParseFormText(const std::string& text) {
  auto decode = [](const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      if (in[i] == '+') {
        out.push_back(' ');
      } else if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
        i += 2;
      } else {
        out.push_back(in[i]);
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string name = decode(pair.substr(0, eq));
      const std::string value = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
      fields.emplace(name, value);
    }
    start = end + 1;
  }
  return fields;
}

ServiceResponse HandleUpdateRequest(const ReleaseConfig& config,
                                    const std::map<std::string, std::string>& query,
                                    const std::map<std::string, std::string>& form) {
  const auto kind = query.find("f");
  const auto product = query.find("e");
  if (kind == query.end() || product == query.end()) return Error(400, "query needs f and e");
  if (product->second != config.productId) return Error(404, "unknown product");
  if (form.size() > config.maxFields) return Error(413, "too many fields");
  const std::vector<std::string> names = Numbered(form, "f");
  if (names.empty()) return Error(400, "no file fields");
  for (const std::string& name : names) {
    if (!IsServableName(name)) return Error(404, "unknown file");
  }

  if (kind->second == "hash") {
    ServiceResponse response;
    response.contentType = "text/xml";
    response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashes>";
    response.log = "hash";
    for (size_t n = 0; n < names.size(); ++n) {
      std::vector<uint8_t> bytes;
      if (!ReadReleaseFile(config, names[n], config.maxResponseBytes, &bytes)) return Error(404, "unknown file");
      const std::string tag = "f" + std::to_string(n + 1);
      response.body += "<" + tag + ">" + Sha1Hex(bytes) + "</" + tag + ">";
      response.log += " " + names[n];
    }
    response.body += "</hashes>\n";
    return response;
  }
  if (kind->second != "zip") return Error(400, "unknown request kind");

  const std::vector<std::string> froms = Numbered(form, "from");
  const std::vector<std::string> sizes = Numbered(form, "size");
  ZipWriter zip;
  ServiceResponse response;
  response.contentType = "application/zip";
  uint64_t total = 0;
  if (froms.empty() && sizes.empty()) {
    response.log = "zip files";
    for (const std::string& name : names) {
      std::vector<uint8_t> bytes;
      if (!ReadReleaseFile(config, name, config.maxResponseBytes, &bytes)) return Error(404, "unknown file");
      total += bytes.size();
      if (total > config.maxResponseBytes) return Error(413, "answer too large");
      if (!zip.Add(name, bytes.data(), bytes.size(), true)) return Error(413, "answer too large");
      response.log += " " + name;
    }
  } else {
    if (froms.size() != names.size() || sizes.size() != names.size()) {
      return Error(400, "every range needs f, from and size");
    }
    response.log = "zip ranges";
    std::map<std::string, std::vector<uint8_t>> cache;
    for (size_t m = 0; m < names.size(); ++m) {
      uint64_t from = 0, size = 0;
      if (!ParseDecimal(froms[m], &from) || !ParseDecimal(sizes[m], &size) || size == 0) {
        return Error(400, "bad range numbers");
      }
      auto it = cache.find(names[m]);
      if (it == cache.end()) {
        std::vector<uint8_t> bytes;
        if (!ReadReleaseFile(config, names[m], config.maxResponseBytes, &bytes)) return Error(404, "unknown file");
        it = cache.emplace(names[m], std::move(bytes)).first;
      }
      const std::vector<uint8_t>& bytes = it->second;
      if (from > bytes.size() || size > bytes.size() - from) return Error(416, "range outside the file");
      total += size;
      if (total > config.maxResponseBytes) return Error(413, "answer too large");
      const std::string item = names[m] + "." + std::to_string(from) + "-" + std::to_string(size);
      if (!zip.Add(item, bytes.data() + from, static_cast<size_t>(size), true)) {
        return Error(413, "answer too large");
      }
      response.log += " " + names[m] + "@" + std::to_string(from) + "+" + std::to_string(size);
    }
  }
  const std::vector<uint8_t> archive = zip.Finish();
  response.body.assign(archive.begin(), archive.end());
  return response;
}

}  // namespace updateserver
