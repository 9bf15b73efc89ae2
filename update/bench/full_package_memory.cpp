// The memory a full-package update takes: the peak resident size of one
// CheckForUpdates + ApplyFullPackage over a package of a large program, with
// the answers delivered the way the Windows request service delivers them
// (an AnswerBody filled in 64 KB pieces, Content-Length known).
//
//   full_package_memory prepare FOLDER MEGABYTES   publishes a program of that
//       size, records the server's answers and writes an older installed file
//   full_package_memory apply FOLDER               runs the update against the
//       recorded answers and prints the process's peak resident size
//
// The two steps run as separate processes so that the server's side (which
// reads the program and builds the package) is not in the measured peak.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/utf_convert.h"
#include "tools/updateserver/publish.h"
#include "tools/updateserver/release_service.h"
#include "update/answer_body.h"
#include "update/update_context.h"

namespace {

using namespace update;

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::u16string Wide(const std::string& text) { return ostrel::Utf8ToUtf16(text); }

void Setup(UpdateContext& context, const std::string& folder) {
  context.endpoint = u"http://127.0.0.1/update/u.php";
  UpdateFile file;
  file.localPath = Wide(folder + "/installed/ostrel.exe");
  file.remoteName = u"ostrel64.exe";
  file.signatureName = u"ostrel64.exe.sig";
  context.files.push_back(file);
  context.services.verifyTrust = [](OsFile&, const std::u16string&, const std::u16string&) { return 0; };
  context.services.makeTempFileName = [folder] {
    static int counter = 0;
    return Wide(folder + "/temp/tmp" + std::to_string(++counter));
  };
  context.services.progressAvailable = [] { return false; };
}

// "hash" or "zip", from the request's URL.
std::string Kind(const std::u16string& url) { return url.find(u"f=hash") != std::u16string::npos ? "hash" : "zip"; }

int Prepare(const std::string& folder, size_t megabytes) {
  for (const char* sub : {"", "/release", "/installed", "/temp"}) mkdir((folder + sub).c_str(), 0700);
  std::mt19937 generator(27);
  std::vector<uint8_t> program(megabytes << 20);
  for (uint8_t& b : program) b = static_cast<uint8_t>(generator());
  if (!WriteAll(folder + "/release/ostrel64.exe", program)) return 1;
  if (!updateserver::PublishFolder(folder + "/release", true).ok) return 1;
  program.assign(1000, 0x42);
  if (!WriteAll(folder + "/installed/ostrel.exe", program)) return 1;

  // A pass against the server itself, recording its answers.
  UpdateContext context;
  Setup(context, folder);
  context.services.postForm = [&](UpdateContext&, const std::u16string& url, const std::vector<FormField>& fields,
                                  bool, std::vector<uint8_t>* out) {
    std::u16string body;
    if (!BuildFormBody(fields, &body)) return kFail;
    const std::string query = ostrel::Utf16ToUtf8(url.substr(url.find(u'?') + 1));
    const updateserver::ReleaseConfig config{folder + "/release", "3AA7CF3D-59A0-4CAA-82F5-81B50D5793AC"};
    const updateserver::ServiceResponse answer = updateserver::HandleUpdateRequest(
        config, updateserver::ParseFormText(query), updateserver::ParseFormText(ostrel::Utf16ToUtf8(body)));
    if (answer.status != 200) return kFail;
    out->assign(answer.body.begin(), answer.body.end());
    return WriteAll(folder + "/answer." + Kind(url), *out) ? kOk : kFail;
  };
  if (CheckForUpdates(context) != 1 || ApplyFullPackage(context) != kOk) return 1;
  std::remove((folder + "/installed/ostrel.exe" + ostrel::Utf16ToUtf8(kOldSuffix)).c_str());
  return WriteAll(folder + "/installed/ostrel.exe", program) ? 0 : 1;
}

int Apply(const std::string& folder) {
  UpdateContext context;
  Setup(context, folder);
  context.services.postForm = [&](UpdateContext& ctx, const std::u16string& url, const std::vector<FormField>&,
                                  bool, std::vector<uint8_t>* out) {
    std::ifstream in(folder + "/answer." + Kind(url), std::ios::binary | std::ios::ate);
    if (!in) return kFail;
    const uint64_t total = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    AnswerBody answer(ctx.answerLimit, true, total);
    if (!answer.AnnouncedWithinLimit()) return kFail;
    std::vector<uint8_t> piece(64 * 1024);
    while (in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size())) ||
           in.gcount() > 0) {
      if (!answer.Append(piece.data(), static_cast<size_t>(in.gcount()))) return kFail;
    }
    if (!answer.Complete()) return kFail;
    out->swap(answer.Bytes());
    return kOk;
  };
  const int32_t check = CheckForUpdates(context);
  const int32_t applied = check == 1 ? ApplyFullPackage(context) : check;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("check %d, full package %d, peak resident %ld KB\n", check, applied, usage.ru_maxrss);
  return applied == kOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step == "prepare" && argc == 4) return Prepare(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (step == "apply" && argc == 3) return Apply(argv[2]);
  std::fprintf(stderr, "usage: full_package_memory prepare FOLDER MEGABYTES | apply FOLDER\n");
  return 2;
}
