// The cost of the part of one watcher pass that repeats every 500 ms: find
// the key (enumerate HID devices, read the preferred key from the users
// file), with 1 and with 100 entries in the file. Peer: reading the same
// file's bytes whole, the floor any pass that looks at the file pays. The
// counters give both per call and their ratio pass/peer ("x_file_read").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "provider/logon_channel.h"
#include "provider/tile_site.h"
#include "store/users_file_path.h"
#include "store/users_store.h"
#include "xml/utf_convert.h"

namespace {

// A scratch Local folder holding a users file with `entries` entries.
std::string PrepareFolder(int entries) {
  char pattern[] = "/tmp/ostrel-pass-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  SetUsersFolderForTesting(CredentialKind::Local, Marklet::Utf8ToUtf16(folder));
  const std::vector<uint8_t> record(2347, 7);
  for (int i = 0; i < entries; ++i) {
    AddEntry(CredentialKind::Local, u"CORP", u"user" + Marklet::Utf8ToUtf16(std::to_string(i)), u"pw",
             record.data(), record.size());
  }
  // Test builds list this device as a key, so the pass goes on to read the file.
  setenv("OSTREL_SOFTU2F_DEVICE", "softu2f:/nonexistent", 1);
  return folder;
}

void Cleanup(const std::string& folder) {
  unsetenv("OSTREL_SOFTU2F_DEVICE");
  const std::string command = "rm -rf '" + folder + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

double FileReadSeconds(const std::string& path, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  size_t total = 0;
  for (int i = 0; i < rounds; ++i) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += bytes.size();
  }
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_WatcherPass(benchmark::State& state) {
  const std::string folder = PrepareFolder(static_cast<int>(state.range(0)));
  ostrel::LogonChannel channel;
  ostrel::TileSite site(channel, 0, CredentialKind::Local, ostrel::StampUsersFile(CredentialKind::Local),
                        std::make_shared<ostrel::PromptRelay>());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(site.FindKeyPath());
  const double pass =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  const double peer = FileReadSeconds(Marklet::Utf16ToUtf8(UsersFilePath(CredentialKind::Local)), 200);
  state.counters["pass_us"] = pass * 1e6;
  state.counters["file_read_us"] = peer * 1e6;
  state.counters["x_file_read"] = pass / peer;
  Cleanup(folder);
}
BENCHMARK(BM_WatcherPass)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
