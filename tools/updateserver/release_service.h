// What the update server answers: the requests of the manager's update
// pass against one release folder, without any HTTP (the server program
// wraps this; tests call it directly).
//
//   POST /update/u.php?f=hash&e=<product>   body f1=<name>&f2=<name>...
//     -> <?xml ...?><hashes><f1>SHA-1 hex</f1>...</hashes>
//   POST /update/u.php?f=zip&e=<product>    body f1=<name>&f2=<name>...
//     -> zip archive, item k = the whole file of field k
//   POST /update/u.php?f=zip&e=<product>    body f1=<name>&from1=<offset>&size1=<n>...
//     -> zip archive, item m = bytes [from_m, from_m + size_m) of file f_m
//
// Only plain names of regular files directly in the release folder are
// served (letters, digits, ".", "-", "_"; not starting with "."), never a
// link or anything outside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace updateserver {

struct ReleaseConfig {
  std::string folder;     // the release folder
  std::string productId;  // the one product served
  uint64_t maxResponseBytes = 256ull << 20;  // larger answers are refused
  size_t maxFields = 30000;                  // more fields are refused
};

struct ServiceResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string log;  // one line saying what was asked and sent
};

// Answers one request. `query` holds the URL's query parameters, `form`
// the body's fields. Errors: 400 malformed request (missing or non-numbered
// fields, bad numbers, zero sizes), 404 unknown product or file, 416 range
// outside the file, 413 too many fields or too large an answer, 500 a file
// that cannot be read.
ServiceResponse HandleUpdateRequest(const ReleaseConfig& config,
                                    const std::map<std::string, std::string>& query,
                                    const std::map<std::string, std::string>& form);

// Splits an application/x-www-form-urlencoded text ("a=1&b=2", with %XX
// and "+" decoded). A repeated name keeps its first value.
std::map<std::string, std::string> ParseFormText(const std::string& text);

// True for a name the server may serve (see above).
bool IsServableName(const std::string& name);

// Reads a whole regular file (not a link) of the release folder; false when
// it is not there, not regular or larger than `maxBytes`.
bool ReadReleaseFile(const ReleaseConfig& config, const std::string& name, uint64_t maxBytes,
                     std::vector<uint8_t>* out);

}  // namespace updateserver
