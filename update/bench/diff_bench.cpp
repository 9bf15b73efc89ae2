// What the differential method saves, and what it costs to compute.
//
// Bytes fetched: for (a) two release builds of ostrel.exe from adjacent
// commits (files from make_release_pair.sh, skipped when absent), (b) a
// 10 MB file with scattered small insertions, deletions and replacements,
// (c) a file with one block moved (eight such files, summed), the client fetches the signature file,
// the ranges it lacks and the request and answer overhead. The peer is a
// fixed-size-block rolling-checksum scheme (rsync-style: weak 32-bit
// rolling sum plus the same 12-byte strong hash per block, so 16 bytes per
// block against our LEB128 length plus 12 bytes), with its block size set
// so its signature file is as large as ours. Counters: fraction of the full
// package fetched by each, and ours / peer.
//
// Throughput: chunking and signing (MB/s) next to plain SHA-1 over the
// same bytes; the ratio is printed after the run.
//
// Run: sh update/bench/make_release_pair.sh build/bench/release-pair a4c404f
// (a small provider change, whose module the manager carries), then
// build/bench/update/bench/update_diff_bench. CDC_AVG, CDC_MIN, CDC_MAX,
// CDC_NC (normalisation) and CDC_HASH (strong hash bytes) in the
// environment replace the publisher's chunking parameters, to compare
// other choices in the same run against the peer.
#include <benchmark/benchmark.h>

#include <cstdio>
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
uint8_t HashLength() {
  if (const char* e = std::getenv("CDC_HASH")) return static_cast<uint8_t>(std::atoi(e));
  return DIFF::kDefaultHashLength;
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

struct Outcome {
  uint64_t signatureBytes;
  uint64_t wireBytes;
};

Outcome Ours(const Scenario& s) {
  const DIFF::Signature remote = DIFF::MakeSignature(
      DIFF::ChunkBuffer(s.newFile.data(), s.newFile.size(), Params()), Params(), HashLength());
  const DIFF::Signature local = DIFF::MakeSignature(
      DIFF::ChunkBuffer(s.oldFile.data(), s.oldFile.size(), remote.params), remote.params, remote.hashLength);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  DIFF::MemoryRangeHasher hasher(s.oldFile.data(), s.oldFile.size());
  for (const DIFF::NeedBlock& block : DIFF::CompareSignatures(remote, local, &hasher)) {
    if (block.blockType == DIFF::kSourceBlock) ranges.emplace_back(block.fileOffset, block.blockLength);
  }
  const uint64_t signatureBytes = DIFF::SerializeSignature(remote).size();
  return {signatureBytes, WireBytes(signatureBytes, ranges)};
}

// The peer: fixed blocks of the new file, found anywhere in the old file by
// a rolling weak checksum confirmed with the strong hash.
class FixedBlockPeer {
 public:
  // Weak sum and the strong hash of our signature's length.
  static uint64_t EntryBytes() { return 4 + HashLength(); }

  static uint32_t Weak(const uint8_t* p, size_t n, uint32_t* a, uint32_t* b) {
    *a = 0;
    *b = 0;
    for (size_t i = 0; i < n; ++i) {
      *a += p[i];
      *b += static_cast<uint32_t>(n - i) * p[i];
    }
    return (*a & 0xFFFF) | (*b << 16);
  }
  static std::string Strong(const uint8_t* p, size_t n) {
    Sha1 sha;
    sha.Reset();
    sha.Update(p, static_cast<uint32_t>(n));
    sha.Final();
    return std::string(reinterpret_cast<const char*>(sha.digest), HashLength());
  }

  static Outcome Run(const Scenario& s, uint64_t blockSize) {
    const Bytes& nf = s.newFile;
    const Bytes& of = s.oldFile;
    const size_t blocks = (nf.size() + blockSize - 1) / blockSize;
    std::unordered_multimap<uint32_t, size_t> byWeak;
    std::vector<std::string> strong(blocks);
    for (size_t i = 0; i < blocks; ++i) {
      const size_t n = std::min<size_t>(blockSize, nf.size() - i * blockSize);
      uint32_t a, b;
      byWeak.emplace(Weak(&nf[i * blockSize], n, &a, &b), i);
      strong[i] = Strong(&nf[i * blockSize], n);
    }
    std::vector<bool> found(blocks, false);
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
          if (n == blockSize && !found[i] && Strong(&of[at], n) == strong[i]) {
            found[i] = matched = true;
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
        Strong(&of[of.size() - lastLength], lastLength) == strong[blocks - 1]) {
      found[blocks - 1] = true;
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < blocks; ++i) {
      if (found[i]) continue;
      const uint64_t offset = i * blockSize, length = std::min<uint64_t>(blockSize, nf.size() - offset);
      if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += length;
      } else {
        ranges.emplace_back(offset, length);
      }
    }
    const uint64_t signatureBytes = DIFF::kSignatureHeaderSize + blocks * EntryBytes();
    return {signatureBytes, WireBytes(signatureBytes, ranges)};
  }
};

void FetchedBytes(benchmark::State& state, Scenarios (*make)()) {
  const Scenarios all = make();
  for (const Scenario& s : all) {
    if (s.newFile.empty() || s.oldFile.empty()) {
      state.SkipWithError("no release pair: run update/bench/make_release_pair.sh first");
      return;
    }
  }
  uint64_t ours = 0, peer = 0, full = 0, fileBytes = 0, signature = 0, peerSignature = 0, peerBlock = 0;
  for (auto _ : state) {
    ours = peer = full = fileBytes = signature = peerSignature = 0;
    for (const Scenario& s : all) {
      const Outcome mine = Ours(s);
      // The peer's block size that gives a signature file as large as ours.
      const uint64_t entries = std::max<uint64_t>(1, (mine.signatureBytes - DIFF::kSignatureHeaderSize) /
                                                         FixedBlockPeer::EntryBytes());
      peerBlock = std::max<uint64_t>(64, (s.newFile.size() + entries - 1) / entries);
      const Outcome theirs = FixedBlockPeer::Run(s, peerBlock);
      ours += mine.wireBytes;
      peer += theirs.wireBytes;
      signature += mine.signatureBytes;
      peerSignature += theirs.signatureBytes;
      full += FullPackageBytes(s.newFile.size());
      fileBytes += s.newFile.size();
    }
  }
  state.counters["files"] = static_cast<double>(all.size());
  state.counters["file_KB"] = fileBytes / 1024.0 / all.size();
  state.counters["sig_KB"] = signature / 1024.0 / all.size();
  state.counters["peer_sig_KB"] = peerSignature / 1024.0 / all.size();
  state.counters["peer_block"] = static_cast<double>(peerBlock);
  state.counters["ours_frac"] = static_cast<double>(ours) / full;
  state.counters["peer_frac"] = static_cast<double>(peer) / full;
  state.counters["ours_vs_peer"] = static_cast<double>(ours) / static_cast<double>(peer);
}

const Bytes& ThroughputInput() {
  static const Bytes bytes = Random(16 << 20, 21);
  return bytes;
}

void ChunkAndSign(benchmark::State& state) {
  const Bytes& bytes = ThroughputInput();
  for (auto _ : state) {
    const DIFF::Signature signature = DIFF::MakeSignature(
        DIFF::ChunkBuffer(bytes.data(), bytes.size(), DIFF::kDefaultChunkParams), DIFF::kDefaultChunkParams);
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

BENCHMARK_CAPTURE(FetchedBytes, a_release_builds, ReleaseBuilds)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(FetchedBytes, b_scattered_edits_10MB, Scattered)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(FetchedBytes, c_moved_block_8_files, MovedBlocks)->Unit(benchmark::kMillisecond)->Iterations(1);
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
  const auto ours = reporter.rates.find("ChunkAndSign");
  const auto peer = reporter.rates.find("PlainSha1");
  if (ours != reporter.rates.end() && peer != reporter.rates.end()) {
    std::printf("chunking and signing: %.0f MB/s, plain SHA-1: %.0f MB/s, ratio %.2f (goal >= 0.5)\n",
                ours->second / 1e6, peer->second / 1e6, ours->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
