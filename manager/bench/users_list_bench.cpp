// What rebuilding the users list reads: both users files with 1,000 entries
// each, loaded through the store (ListEntries) and, in the same run, by
// libxml2 reading the same files and taking the same two attributes per
// entry. Prints the store's time divided by libxml2's.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store/users_file_path.h"
#include "store/users_store.h"
#include "xml/marklet.h"

namespace {

// Entries written to each of the two users files, so one pass over both should yield 2,000
// entries.
constexpr size_t kEntries = 1000;

// Filler bytes in a fixed pattern (byte i is i*131+seed, mod 256), so each entry's binary
// attributes differ with its seed and every run writes the same files.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed);
  return v;
}

// A users file of `entries` entries, as the store writes them.
std::string UsersText(size_t entries) {
  Marklet::XMLDocument doc;
  auto& root = doc.GetRootElement();
  auto users = root.FindElement("users", true);
  for (size_t i = 0; i < entries; ++i) {
    Marklet::XMLElement u("u");
    u.FindVariable("d", true)->SetValue("DOMAIN");
    u.FindVariable("u", true)->SetValue("user" + std::to_string(i));
    const auto p = Bytes(2000 + 178, static_cast<uint8_t>(i));  // protected block size
    u.FindVariable("p", true)->SetBinaryValue(p.data(), p.size());
    u.FindVariable("ke", true)->SetValue("2347");
    const auto k = Bytes(2347 + 178, static_cast<uint8_t>(i + 1));
    u.FindVariable("k", true)->SetBinaryValue(k.data(), k.size());
    u.FindVariable("kp", true)->SetValue("0");
    users->AddElement(u);
  }
  return doc.Serialize();
}

struct Folders {
  std::string local, remote;
};

const Folders& UsersFolders() {
  // Runs once, on the first call, through a static initialiser. Both benchmarks therefore share
  // one pair of folders, and the files are written before either timed loop starts.
  static Folders folders = [] {
    char pattern[] = "/tmp/ostrel-users-bench.XXXXXX";
    const std::string base = mkdtemp(pattern);
    Folders f{base + "/local", base + "/remote"};
    for (const std::string* dir : {&f.local, &f.remote}) {
      std::string command = "mkdir -p '" + *dir + "'";
      // A failed mkdir aborts the whole run rather than timing reads of missing files.
      if (std::system(command.c_str()) != 0) std::abort();
    }
    const std::string text = UsersText(kEntries);
    std::string name;
    // kUsersFileName is UTF-16 with backslashes; each unit is narrowed to a char and '\\' becomes
    // '/', giving a POSIX path suffix, which holds only for an ASCII name.
    for (char16_t c : std::u16string(kUsersFileName)) name.push_back(static_cast<char>(c == u'\\' ? '/' : c));
    for (const std::string* dir : {&f.local, &f.remote}) std::ofstream(*dir + name, std::ios::binary) << text;
    // Points the store at these folders, so ListEntries reads exactly the files written above; the
    // path is widened char by char.
    SetUsersFolderForTesting(CredentialKind::Local, std::u16string(f.local.begin(), f.local.end()));
    SetUsersFolderForTesting(CredentialKind::Remote, std::u16string(f.remote.begin(), f.remote.end()));
    return f;
  }();
  return folders;
}

void StoreListEntries(benchmark::State& state) {
  UsersFolders();
  for (auto _ : state) {
    auto local = ListEntries(CredentialKind::Local);
    auto remote = ListEntries(CredentialKind::Remote);
    // The count is checked on every iteration; a mismatch marks the run as failed, and
    // RatioReporter then leaves it out.
    if (local.size() != kEntries || remote.size() != kEntries) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(local.data());
    benchmark::DoNotOptimize(remote.data());
  }
}

// The peer: libxml2 reads each file and collects "d" and "u" of every entry.
void Libxml2ListEntries(benchmark::State& state) {
  // Also creates the files, so this benchmark can run alone.
  const Folders& folders = UsersFolders();
  std::string name;
  for (char16_t c : std::u16string(kUsersFileName)) name.push_back(static_cast<char>(c == u'\\' ? '/' : c));
  const std::string paths[] = {folders.local + name, folders.remote + name};
  for (auto _ : state) {
    size_t count = 0;
    for (const std::string& path : paths) {
      std::vector<std::pair<std::string, std::string>> entries;
      // XML_PARSE_HUGE lifts libxml2's size limits, which the large binary attributes could
      // exceed; XML_PARSE_NONET keeps the parser off the network.
      xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_HUGE | XML_PARSE_NONET);
      xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
      // Takes the root's first element child as the users element and collects "d" and "u" from
      // each of its element children; the break below stops after that first element. A missing
      // attribute becomes an empty string.
      for (xmlNodePtr users = root ? root->children : nullptr; users; users = users->next) {
        if (users->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr u = users->children; u; u = u->next) {
          if (u->type != XML_ELEMENT_NODE) continue;
          xmlChar* d = xmlGetProp(u, BAD_CAST "d");
          xmlChar* n = xmlGetProp(u, BAD_CAST "u");
          entries.emplace_back(d ? reinterpret_cast<char*>(d) : "", n ? reinterpret_cast<char*>(n) : "");
          xmlFree(d);
          xmlFree(n);
        }
        break;
      }
      if (doc) xmlFreeDoc(doc);
      count += entries.size();
    }
    if (count != 2 * kEntries) state.SkipWithError("wrong count");
  }
}

BENCHMARK(StoreListEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2ListEntries)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records each successful run's adjusted real time, in the benchmark's millisecond unit, under
  // its name, then prints as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) times[run.run_name.str()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const auto ours = times.find("StoreListEntries");
    const auto theirs = times.find("Libxml2ListEntries");
    // Prints nothing when either time is missing or libxml2's is not positive, which rules out
    // division by zero; for example, 30 ms against 20 ms prints ratio 1.50.
    if (ours == times.end() || theirs == times.end() || theirs->second <= 0) return;
    std::printf("\nusers list read, 2 x %zu entries: store %.2f ms, libxml2 %.2f ms, ratio %.2f\n",
                kEntries, ours->second, theirs->second, ours->second / theirs->second);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The parser is initialised before any benchmark runs and cleaned up only after all have
  // finished.
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Called after every run, so both times have been recorded by then.
  reporter.PrintRatio();
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
