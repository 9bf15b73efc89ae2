// What the differential method saves, and what it costs to compute.
//
// Bytes fetched: for (a) two release builds of ostrel.exe from adjacent
// commits (files from make_release_pair.sh, skipped when absent), (b) a
// 10 MB file with scattered small insertions, deletions and replacements,
// (c) eight 4 MB files with one block moved each, (d) eight 4 MB files with
// data appended to each, the client fetches the signature file, the ranges
// it lacks and the request and answer overhead. The peer is a fixed-size
// block scheme as rsync runs it: blocks of the new file found at any offset
// of the old one by a 4-byte rolling sum, confirmed by a strong sum whose
// length comes from the file's length and the block size the way rsync
// sizes it, with a whole-file check behind it (as ours has). Its block size
// is set so its signature file is as large as ours. Every case is rebuilt
// from each side's block list and compared byte for byte; the table after
// the run gives the bytes of each side and ours / peer.
//
// Throughput: chunking and signing (MB/s) next to plain SHA-1 over the
// same bytes; the ratio is printed after the run.
//
// Run: sh update/bench/make_release_pair.sh build/bench/release-pair
// (the latest commit that changed the manager's code and its parent), then
// build/bench/update/bench/update_diff_bench. CDC_AVG, CDC_MIN, CDC_MAX,
// CDC_NC (normalisation) and CDC_HASH (strong hash bits) in the environment
// replace the publisher's choices, to compare others in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/sha1.h"
#include "update/diff/chunker.h"
#include "update/diff/compare.h"
#include "update/diff/signature.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

DIFF::ChunkParams Params() {
  DIFF::ChunkParams p = DIFF::kDefaultChunkParams;
  if (const char* e = std::getenv("CDC_AVG")) p.avgSize = std::atoi(e);
  if (const char* e = std::getenv("CDC_MIN")) p.minSize = std::atoi(e);
  if (const char* e = std::getenv("CDC_MAX")) p.maxSize = std::atoi(e);
  if (const char* e = std::getenv("CDC_NC")) p.normalization = static_cast<uint8_t>(std::atoi(e));
  return p;
}
// The publisher's strong hash bits for `chunks`, unless CDC_HASH says.
unsigned HashBits(const std::vector<DIFF::Chunk>& chunks) {
  if (const char* e = std::getenv("CDC_HASH")) return static_cast<unsigned>(std::atoi(e));
  return DIFF::ChooseHashBits(chunks);
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
  }
  return bytes;
}

struct Scenario {
  Bytes oldFile, newFile;
};
using Scenarios = std::vector<Scenario>;

Scenario ScatteredEdits() {
  Scenario s{Random(10 << 20, 11), {}};
  s.newFile = s.oldFile;
  std::mt19937 generator(12);
  for (int edit = 0; edit < 60; ++edit) {
    const size_t at = generator() % s.newFile.size();
    const size_t length = 1 + generator() % 64;
    switch (edit % 3) {
      case 0: {
        const Bytes fresh = Random(length, edit);
        s.newFile.insert(s.newFile.begin() + at, fresh.begin(), fresh.end());
        break;
      }
      case 1:
        s.newFile.erase(s.newFile.begin() + at, s.newFile.begin() + std::min(s.newFile.size(), at + length));
        break;
      default:
        for (size_t i = at; i < std::min(s.newFile.size(), at + length); ++i) s.newFile[i] ^= 0xA5;
    }
  }
  return s;
}

// One block moved further on in a 4 MB file; the block's place and length
// depend on `seed`.
Scenario MovedBlock(uint32_t seed) {
  Scenario s{Random(4 << 20, seed), {}};
  std::mt19937 generator(seed + 1);
  const size_t length = 10000 + generator() % 500000;
  const size_t from = generator() % (s.oldFile.size() / 2);
  // Every other file has the block moved to its very end.
  const size_t to = seed % 2 ? s.oldFile.size()
                             : from + length + generator() % (s.oldFile.size() - from - length);
  // old: [0, from) [block] [from + length, to) [to, end)
  // new: [0, from) [from + length, to) [block] [to, end)
  s.newFile.resize(s.oldFile.size());
  uint8_t* out = s.newFile.data();
  const uint8_t* in = s.oldFile.data();
  std::memcpy(out, in, from);
  std::memcpy(out + from, in + from + length, to - from - length);
  std::memcpy(out + to - length, in + from, length);
  std::memcpy(out + to, in + to, s.oldFile.size() - to);
  return s;
}

Scenarios MovedBlocks() {
  // Three junctions per file make one file's figure a matter of luck; eight
  // files with a block moved each give the typical figure.
  Scenarios all;
  for (uint32_t seed = 0; seed < 8; ++seed) all.push_back(MovedBlock(100 + seed));
  return all;
}

Scenarios Scattered() { return {ScatteredEdits()}; }

// Data appended to a 4 MB file, from a few bytes to about 200 KB; eight
// files, so where the old end falls in a chunk or block averages out.
Scenarios AppendedData() {
  Scenarios all;
  for (uint32_t seed = 0; seed < 8; ++seed) {
    Scenario s{Random(4 << 20, 200 + seed), {}};
    std::mt19937 generator(300 + seed);
    const Bytes tail = Random(1 + generator() % 200000, 400 + seed);
    s.newFile = s.oldFile;
    s.newFile.insert(s.newFile.end(), tail.begin(), tail.end());
    all.push_back(std::move(s));
  }
  return all;
}

Scenario ReleasePair() {
  const char* dir = std::getenv("OSTREL_RELEASE_PAIR");
  const std::string base = dir ? dir : OSTREL_BINARY_DIR "/release-pair";
  return {ReadFile(base + "/old/ostrel.exe"), ReadFile(base + "/new/ostrel.exe")};
}

Scenarios ReleaseBuilds() { return {ReleasePair()}; }

// Bytes on the wire besides the file data, as the update pass sends them:
// a zip local header and central entry per item (30 + 46 bytes and the
// name twice), the end record, one form field triple per range, and the
// HTTP request and answer headers of each of the two requests.
constexpr uint64_t kHttpPerRequest = 400;
uint64_t ZipOverhead(uint64_t items, uint64_t nameLength) { return items * (76 + 2 * nameLength) + 22; }
uint64_t RangeFieldBytes(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  uint64_t total = 0;
  for (size_t m = 0; m < ranges.size(); ++m) {
    const std::string n = std::to_string(m + 1);
    total += ("f" + n + "=ostrel64.exe&from" + n + "=" + std::to_string(ranges[m].first) + "&size" + n + "=" +
              std::to_string(ranges[m].second) + "&").size();
  }
  return total;
}

// Everything the client downloads and uploads for a differential update
// given the signature size and the ranges it asks for.
uint64_t WireBytes(uint64_t signatureBytes, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  uint64_t total = kHttpPerRequest + signatureBytes + ZipOverhead(1, 16) + 8;  // "f1=ostrel64.exe.sig"
  if (ranges.empty()) return total;
  total += kHttpPerRequest + RangeFieldBytes(ranges) + ZipOverhead(ranges.size(), 24);
  for (const auto& range : ranges) total += range.second;
  return total;
}

uint64_t FullPackageBytes(uint64_t size) { return 2 * kHttpPerRequest + size + ZipOverhead(1, 12) + 15; }

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

struct Outcome {
  uint64_t signatureBytes = 0;
  uint64_t rangeBytes = 0;
  uint64_t wireBytes = 0;
  uint64_t blockSize = 0;  // the peer's
  unsigned strongBits = 0;
  bool rebuilt = false;
};

uint64_t Sum(const Ranges& ranges) {
  uint64_t total = 0;
  for (const auto& range : ranges) total += range.second;
  return total;
}

Outcome Ours(const Scenario& s) {
  const DIFF::ChunkParams params = Params();
  const std::vector<DIFF::Chunk> chunks = DIFF::ChunkBuffer(s.newFile.data(), s.newFile.size(), params);
  const DIFF::Signature published = DIFF::MakeSignature(chunks, params, HashBits(chunks));
  // The client works from what it parsed, as the update does.
  const std::vector<uint8_t> signatureFile = DIFF::SerializeSignature(published);
  DIFF::Signature remote;
  if (!DIFF::ParseSignature(signatureFile.data(), signatureFile.size(), &remote)) return {};
  const DIFF::Signature local = DIFF::MakeSignature(
      DIFF::ChunkBuffer(s.oldFile.data(), s.oldFile.size(), remote.params), remote.params, remote.hashBits);
  Ranges ranges;
  Bytes rebuilt;
  DIFF::MemoryRangeHasher hasher(s.oldFile.data(), s.oldFile.size());
  for (const DIFF::NeedBlock& block : DIFF::CompareSignatures(remote, local, &hasher)) {
    const Bytes& from = block.blockType == DIFF::kSourceBlock ? s.newFile : s.oldFile;
    if (block.blockType == DIFF::kSourceBlock) ranges.emplace_back(block.fileOffset, block.blockLength);
    if (block.fileOffset + block.blockLength > from.size()) return {};
    rebuilt.insert(rebuilt.end(), from.begin() + block.fileOffset,
                   from.begin() + block.fileOffset + block.blockLength);
  }
  Outcome outcome;
  outcome.signatureBytes = signatureFile.size();
  outcome.rangeBytes = Sum(ranges);
  outcome.wireBytes = WireBytes(outcome.signatureBytes, ranges);
  outcome.strongBits = remote.hashBits;
  outcome.rebuilt = rebuilt == s.newFile;
  return outcome;
}

// The peer: fixed blocks of the new file, found anywhere in the old file by
// a rolling weak checksum confirmed with the strong sum.
class FixedBlockPeer {
 public:
  // rsync's strong sum length for a file of `length` bytes in blocks of
  // `blockSize`: bias 10 bits, two bits per bit of the length, less one per
  // bit of the block size, one more, the 32 bits of the rolling sum taken
  // off, rounded up to bytes, between 2 and 16 bytes.
  static unsigned StrongBytes(uint64_t length, uint64_t blockSize) {
    int b = 10;
    for (uint64_t l = length; l >>= 1;) b += 2;
    for (uint64_t c = blockSize; (c >>= 1) && b;) --b;
    return static_cast<unsigned>(std::clamp((b + 1 - 32 + 7) / 8, 2, 16));
  }
  static uint64_t SignatureBytes(uint64_t length, uint64_t blockSize) {
    const uint64_t blocks = (length + blockSize - 1) / blockSize;
    return DIFF::kSignatureHeaderSize + blocks * (4 + StrongBytes(length, blockSize));
  }
  // The smallest block size whose signature is no larger than `budget`.
  static uint64_t BlockSizeFor(uint64_t length, uint64_t budget) {
    uint64_t low = 1, high = std::max<uint64_t>(1, length);
    while (low < high) {
      const uint64_t mid = (low + high) / 2;
      if (SignatureBytes(length, mid) <= budget) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  }

  static uint32_t Weak(const uint8_t* p, size_t n, uint32_t* a, uint32_t* b) {
    *a = 0;
    *b = 0;
    for (size_t i = 0; i < n; ++i) {
      *a += p[i];
      *b += static_cast<uint32_t>(n - i) * p[i];
    }
    return (*a & 0xFFFF) | (*b << 16);
  }
  static std::string Strong(const uint8_t* p, size_t n, unsigned bytes) {
    Sha1 sha;
    sha.Reset();
    sha.Update(p, static_cast<uint32_t>(n));
    sha.Final();
    return std::string(reinterpret_cast<const char*>(sha.digest), bytes);
  }

  static Outcome Run(const Scenario& s, uint64_t blockSize) {
    const Bytes& nf = s.newFile;
    const Bytes& of = s.oldFile;
    const unsigned strongBytes = StrongBytes(nf.size(), blockSize);
    const size_t blocks = (nf.size() + blockSize - 1) / blockSize;
    std::unordered_multimap<uint32_t, size_t> byWeak;
    std::vector<std::string> strong(blocks);
    for (size_t i = 0; i < blocks; ++i) {
      const size_t n = std::min<size_t>(blockSize, nf.size() - i * blockSize);
      uint32_t a, b;
      byWeak.emplace(Weak(&nf[i * blockSize], n, &a, &b), i);
      strong[i] = Strong(&nf[i * blockSize], n, strongBytes);
    }
    constexpr size_t kNotFound = ~size_t{0};
    std::vector<size_t> foundAt(blocks, kNotFound);
    // Full-size blocks, rolling over the old file.
    if (of.size() >= blockSize) {
      uint32_t a, b;
      Weak(of.data(), blockSize, &a, &b);
      for (size_t at = 0;;) {
        const uint32_t weak = (a & 0xFFFF) | (b << 16);
        bool matched = false;
        auto range = byWeak.equal_range(weak);
        for (auto it = range.first; it != range.second; ++it) {
          const size_t i = it->second;
          const size_t n = std::min<size_t>(blockSize, nf.size() - i * blockSize);
          if (n == blockSize && foundAt[i] == kNotFound && Strong(&of[at], n, strongBytes) == strong[i]) {
            foundAt[i] = at;
            matched = true;
          }
        }
        const size_t step = matched ? blockSize : 1;
        if (at + step + blockSize > of.size()) break;
        if (matched) {
          at += step;
          Weak(&of[at], blockSize, &a, &b);
        } else {
          a = a - of[at] + of[at + blockSize];
          b = b - static_cast<uint32_t>(blockSize) * of[at] + a;
          ++at;
        }
      }
    }
    // The short last block is looked for at the end of the old file only.
    const size_t lastLength = nf.size() - (blocks ? (blocks - 1) * blockSize : 0);
    if (blocks && lastLength < blockSize && of.size() >= lastLength &&
        Strong(&of[of.size() - lastLength], lastLength, strongBytes) == strong[blocks - 1]) {
      foundAt[blocks - 1] = of.size() - lastLength;
    }
    Ranges ranges;
    Bytes rebuilt;
    for (size_t i = 0; i < blocks; ++i) {
      const uint64_t offset = i * blockSize, length = std::min<uint64_t>(blockSize, nf.size() - offset);
      if (foundAt[i] != kNotFound) {
        rebuilt.insert(rebuilt.end(), of.begin() + foundAt[i], of.begin() + foundAt[i] + length);
        continue;
      }
      rebuilt.insert(rebuilt.end(), nf.begin() + offset, nf.begin() + offset + length);
      if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += length;
      } else {
        ranges.emplace_back(offset, length);
      }
    }
    Outcome outcome;
    outcome.signatureBytes = SignatureBytes(nf.size(), blockSize);
    outcome.rangeBytes = Sum(ranges);
    outcome.wireBytes = WireBytes(outcome.signatureBytes, ranges);
    outcome.blockSize = blockSize;
    outcome.strongBits = 32 + 8 * strongBytes;
    outcome.rebuilt = rebuilt == nf;
    return outcome;
  }
};

struct CaseRow {
  std::string name;
  size_t files = 0;
  uint64_t fileBytes = 0, full = 0;
  Outcome ours, peer;
  bool allRebuilt = true;
};
std::vector<CaseRow>& Table() {
  static std::vector<CaseRow> rows;
  return rows;
}

void Add(Outcome& total, const Outcome& one) {
  total.signatureBytes += one.signatureBytes;
  total.rangeBytes += one.rangeBytes;
  total.wireBytes += one.wireBytes;
  total.blockSize = one.blockSize;
  total.strongBits = one.strongBits;
}

void FetchedBytes(benchmark::State& state, const char* name, Scenarios (*make)()) {
  const Scenarios all = make();
  for (const Scenario& s : all) {
    if (s.newFile.empty() || s.oldFile.empty()) {
      state.SkipWithError("no release pair: run update/bench/make_release_pair.sh first");
      return;
    }
  }
  CaseRow row;
  for (auto _ : state) {
    row = CaseRow{};
    row.name = name;
    row.files = all.size();
    for (const Scenario& s : all) {
      const Outcome mine = Ours(s);
      // The peer's block size that gives a signature file as large as ours.
      const Outcome theirs =
          FixedBlockPeer::Run(s, FixedBlockPeer::BlockSizeFor(s.newFile.size(), mine.signatureBytes));
      Add(row.ours, mine);
      Add(row.peer, theirs);
      row.allRebuilt = row.allRebuilt && mine.rebuilt && theirs.rebuilt;
      row.full += FullPackageBytes(s.newFile.size());
      row.fileBytes += s.newFile.size();
    }
  }
  state.counters["files"] = static_cast<double>(all.size());
  state.counters["ours_frac"] = static_cast<double>(row.ours.wireBytes) / row.full;
  state.counters["peer_frac"] = static_cast<double>(row.peer.wireBytes) / row.full;
  state.counters["ours_vs_peer"] = static_cast<double>(row.ours.wireBytes) / row.peer.wireBytes;
  if (!row.allRebuilt) state.SkipWithError("a case was not rebuilt byte for byte");
  Table().push_back(row);
}

void PrintTable() {
  std::printf("\nBytes fetched (signature + ranges + request overhead), ours against the rsync-style peer\n");
  std::printf("%-22s %5s %9s | %8s %9s %9s %4s | %8s %9s %9s %5s %4s | %6s %7s\n", "case", "files", "file_KB",
              "sig", "ranges", "fetched", "bits", "sig", "ranges", "fetched", "block", "bits", "ratio", "rebuilt");
  for (const CaseRow& r : Table()) {
    std::printf("%-22s %5zu %9.0f | %8llu %9llu %9llu %4u | %8llu %9llu %9llu %5llu %4u | %6.3f %7s\n",
                r.name.c_str(), r.files, r.fileBytes / 1024.0, (unsigned long long)r.ours.signatureBytes,
                (unsigned long long)r.ours.rangeBytes, (unsigned long long)r.ours.wireBytes, r.ours.strongBits,
                (unsigned long long)r.peer.signatureBytes, (unsigned long long)r.peer.rangeBytes,
                (unsigned long long)r.peer.wireBytes, (unsigned long long)r.peer.blockSize, r.peer.strongBits,
                static_cast<double>(r.ours.wireBytes) / r.peer.wireBytes, r.allRebuilt ? "yes" : "NO");
  }
  std::printf("(bits: strong hash bits per chunk; the peer's include its 32-bit rolling sum; block: the peer's "
              "block size of the last file; ratio: ours / peer fetched)\n");
}

const Bytes& ThroughputInput() {
  static const Bytes bytes = Random(16 << 20, 21);
  return bytes;
}

void ChunkAndSign(benchmark::State& state) {
  const Bytes& bytes = ThroughputInput();
  for (auto _ : state) {
    const DIFF::ChunkParams params = Params();
    const DIFF::Signature signature =
        DIFF::MakeSignature(DIFF::ChunkBuffer(bytes.data(), bytes.size(), params), params);
    benchmark::DoNotOptimize(DIFF::SerializeSignature(signature));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void PlainSha1(benchmark::State& state) {
  const Bytes& bytes = ThroughputInput();
  for (auto _ : state) {
    Sha1 sha;
    sha.Reset();
    sha.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    sha.Final();
    benchmark::DoNotOptimize(sha.digest[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(FetchedBytes, a_release_builds, "release builds", ReleaseBuilds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FetchedBytes, b_scattered_edits_10MB, "scattered edits", Scattered)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FetchedBytes, c_moved_block_8_files, "moved block", MovedBlocks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FetchedBytes, d_appended_data_8_files, "appended data", AppendedData)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(ChunkAndSign)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSha1)->Unit(benchmark::kMillisecond);

// Keeps the throughput of the two hashing runs for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable();
  const auto ours = reporter.rates.find("ChunkAndSign");
  const auto peer = reporter.rates.find("PlainSha1");
  if (ours != reporter.rates.end() && peer != reporter.rates.end()) {
    std::printf("chunking and signing: %.0f MB/s, plain SHA-1: %.0f MB/s, ratio %.2f (goal >= 0.5)\n",
                ours->second / 1e6, peer->second / 1e6, ours->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
