// The differential engine: chunking, signature files, comparison and the
// readers that feed it.
#include <gtest/gtest.h>

#include <cstring>

#include "update/diff/chunker.h"
#include "update/diff/compare.h"
#include "update/diff/rdc_io.h"
#include "update/diff/signature.h"
#include "update/tests/test_files.h"

namespace {

using namespace DIFF;
using updatetest::RandomBytes;

Signature SignatureOf(const std::vector<uint8_t>& bytes, const ChunkParams& params = kDefaultChunkParams) {
  return MakeSignature(ChunkBuffer(bytes.data(), bytes.size(), params), params);
}

// Rebuilds the new file from the block list, the old file and the new
// file's bytes (standing in for the server's ranges); checks the list.
std::vector<uint8_t> Rebuild(const std::vector<NeedBlock>& needs, const std::vector<uint8_t>& oldFile,
                             const std::vector<uint8_t>& newFile) {
  std::vector<uint8_t> out;
  for (const NeedBlock& block : needs) {
    const std::vector<uint8_t>& from = block.blockType == kSeedBlock ? oldFile : newFile;
    EXPECT_LE(block.fileOffset + block.blockLength, from.size());
    if (block.fileOffset + block.blockLength > from.size()) return {};
    out.insert(out.end(), from.begin() + block.fileOffset, from.begin() + block.fileOffset + block.blockLength);
  }
  return out;
}

// The block list, with the installed file's bytes at hand for the second
// look next to seed blocks (as the update does) or without.
std::vector<NeedBlock> Needs(const std::vector<uint8_t>& oldFile, const std::vector<uint8_t>& newFile,
                             bool secondLook = true) {
  const Signature remote = SignatureOf(newFile);
  MemoryRangeHasher hasher(oldFile.data(), oldFile.size());
  return CompareSignatures(remote, SignatureOf(oldFile, remote.params), secondLook ? &hasher : nullptr);
}

TEST(Chunker, CutsDoNotDependOnHowTheBytesArrive) {
  const std::vector<uint8_t> data = RandomBytes(200000, 1);
  const std::vector<Chunk> whole = ChunkBuffer(data.data(), data.size(), kDefaultChunkParams);
  ASSERT_GT(whole.size(), 20u);
  uint64_t total = 0;
  for (const Chunk& c : whole) {
    EXPECT_EQ(c.offset, total);
    EXPECT_LE(c.length, kDefaultChunkParams.maxSize);
    if (&c != &whole.back()) {
      EXPECT_GE(c.length, kDefaultChunkParams.minSize);
    }
    total += c.length;
  }
  EXPECT_EQ(total, data.size());
  for (size_t piece : {1, 63, 64, 65, 1023, 4096, 9999, 10000, 10001, 65536}) {
    Chunker chunker(kDefaultChunkParams);
    std::vector<Chunk> fed;
    for (size_t at = 0; at < data.size(); at += piece) {
      chunker.Feed(data.data() + at, std::min(piece, data.size() - at), &fed);
    }
    chunker.Finish(&fed);
    ASSERT_EQ(fed.size(), whole.size()) << "piece " << piece;
    for (size_t i = 0; i < fed.size(); ++i) {
      EXPECT_EQ(fed[i].length, whole[i].length);
      EXPECT_EQ(0, std::memcmp(fed[i].sha1, whole[i].sha1, 20));
    }
  }
}

TEST(Chunker, RunsOfOneByteCutAtTheMaximum) {
  const std::vector<uint8_t> zeros(100000, 0);
  for (const Chunk& c : ChunkBuffer(zeros.data(), zeros.size(), kDefaultChunkParams)) {
    if (c.offset + c.length < zeros.size()) {
      EXPECT_EQ(c.length, kDefaultChunkParams.maxSize);
    }
  }
}

// The cut positions (chunk ends) of fixed inputs. Publisher and client
// must cut alike, and a published signature must keep matching clients
// built later: any change to the boundary rule shows here.
TEST(Chunker, CutPositionsOfFixedInputsArePinned) {
  // Small sizes on an input picked so that moving any edge of the rule by
  // one byte moves a cut: where the first cut may fall (the minimum), where
  // the easy mask takes over (the average) and the forced cut (the maximum,
  // in a periodic stretch with no natural cut).
  std::vector<uint8_t> edges = RandomBytes(6000, 121857);
  for (size_t i = 4000; i < 5200; ++i) edges[i] = static_cast<uint8_t>(i % 7);
  const struct {
    const char* what;
    std::vector<uint8_t> input;
    ChunkParams params;
    std::vector<uint64_t> ends;
  } cases[] = {
      {"publisher's sizes, random bytes", RandomBytes(25000, 17), kDefaultChunkParams,
       {1281, 2344, 3635, 4986, 6120, 7612, 8882, 9751, 10891, 11961, 13073,
        14162, 15188, 16571, 17747, 18901, 20117, 21459, 22618, 23808, 25000}},
      // lengths 212 70 256 330 206 401 361 425 362 215 64 263 218 1024 822 442 293 36
      {"small sizes at the rule's edges", edges, ChunkParams{64, 256, 1024, 1},
       {212, 282, 538, 868, 1074, 1475, 1836, 2261, 2623, 2838, 2902, 3165, 3383, 4407, 5229,
        5671, 5964, 6000}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> ends;
    for (const Chunk& chunk : ChunkBuffer(c.input.data(), c.input.size(), c.params)) {
      ends.push_back(chunk.offset + chunk.length);
    }
    EXPECT_EQ(ends, c.ends) << c.what;
  }
}

// Strong hash bits grow with the chunk count and with how many chunks share
// one length; they stay within 16 .. 160.
TEST(Signature, HashBitsFollowTheCandidatePairs) {
  auto chunksOf = [](size_t count, uint32_t distinctLengths) {
    std::vector<Chunk> chunks(count);
    for (size_t i = 0; i < count; ++i) chunks[i].length = 4096 + static_cast<uint32_t>(i % distinctLengths);
    return chunks;
  };
  const struct {
    const char* what;
    size_t count;
    uint32_t distinctLengths;
    unsigned bits;
  } cases[] = {
      // pairs = count * (most sharing one length + 2); bits = ceil(log2 pairs) + margin
      {"no chunks", 0, 1, kMinHashBits},
      {"one chunk: 3 pairs, below the floor", 1, 1, kMinHashBits},
      {"2048 chunks, 1024 lengths: 8192 pairs", 2048, 1024, 13 + kFalseMatchMarginBits},
      {"2048 chunks, 2048 lengths: 6144 pairs", 2048, 2048, 13 + kFalseMatchMarginBits},
      {"2049 chunks, 1024 lengths: 10245 pairs", 2049, 1024, 14 + kFalseMatchMarginBits},
      {"2048 chunks of one length: 2048 * 2050 pairs", 2048, 1, 23 + kFalseMatchMarginBits},
      {"2^17 chunks of one length: 2^34 + 2^18 pairs", size_t{1} << 17, 1, 35 + kFalseMatchMarginBits},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseHashBits(chunksOf(c.count, c.distinctLengths)), c.bits) << c.what;
  }
}

TEST(Signature, RoundTripsAtEveryHashLength) {
  const std::vector<uint8_t> data = RandomBytes(50000, 2);
  const std::vector<Chunk> chunks = ChunkBuffer(data.data(), data.size(), kDefaultChunkParams);
  for (unsigned bits : {16u, 17u, 23u, 27u, 64u, 159u, 160u}) {
    const Signature signature = MakeSignature(chunks, kDefaultChunkParams, bits);
    const std::vector<uint8_t> bytes = SerializeSignature(signature);
    Signature parsed;
    ASSERT_TRUE(ParseSignature(bytes.data(), bytes.size(), &parsed)) << bits;
    EXPECT_EQ(parsed.hashBits, bits);
    EXPECT_EQ(parsed.fileSize, data.size());
    EXPECT_EQ(parsed.params.avgSize, kDefaultChunkParams.avgSize);
    ASSERT_EQ(parsed.entries.size(), chunks.size()) << bits;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(parsed.entries[i].offset, chunks[i].offset);
      EXPECT_EQ(parsed.entries[i].length, chunks[i].length);
      EXPECT_EQ(0, std::memcmp(parsed.entries[i].hash, signature.entries[i].hash, 20)) << bits << " #" << i;
    }
    // The kept bits are the SHA-1's first ones; the rest are zero.
    const uint8_t* hash = parsed.entries[0].hash;
    for (unsigned bit = 0; bit < 160; ++bit) {
      const int got = (hash[bit / 8] >> (bit % 8)) & 1;
      const int want = bit < bits ? (chunks[0].sha1[bit / 8] >> (bit % 8)) & 1 : 0;
      ASSERT_EQ(got, want) << bits << " bit " << bit;
    }
  }
}

// A version 1 file (a 32-byte header, LEB128 lengths, 8-byte hashes), as
// the publisher wrote them before the hashes were sized per file.
std::vector<uint8_t> VersionOneFile() {
  std::vector<uint8_t> file = {'O', 'S', 'I', 'G', 1, 0, 8, 3};
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(2048, 4), put(4096, 4), put(8192, 4), put(5000, 8), put(1, 4);
  put(0x88 | 0x80, 1), put(5000 >> 7, 1);  // 5000 as LEB128
  put(0x0123456789ABCDEFull, 8);
  return file;
}

TEST(Signature, RefusesDamageAndOtherVersions) {
  const std::vector<uint8_t> data = RandomBytes(50000, 2);
  const Signature signature = SignatureOf(data);
  const std::vector<uint8_t> bytes = SerializeSignature(signature);
  Signature parsed;
  ASSERT_TRUE(ParseSignature(bytes.data(), bytes.size(), &parsed));

  // Each damage, applied to a fresh copy, must be refused.
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"magic", 0, 'X'},          {"version 1", 4, 1},          {"version 3", 4, 3},
      {"hash bits below 16", 6, 15}, {"hash bits above 160", 6, 161}, {"normalisation", 7, 9},
      {"min below 64", 9, 0},     {"avg not power of two", 12, 1}, {"file size", 20, 0xFF},
      {"count", 28, 0xFF},        {"length parameter above 24", 32, 25},
  };
  for (const auto& d : damages) {
    std::vector<uint8_t> bad = bytes;
    bad[d.at] = d.value;
    EXPECT_FALSE(ParseSignature(bad.data(), bad.size(), &parsed)) << d.what;
  }
  std::vector<uint8_t> countAllOnes = bytes;
  for (size_t at = 28; at < 32; ++at) countAllOnes[at] = 0xFF;  // 2^32 - 1 entries
  EXPECT_FALSE(ParseSignature(countAllOnes.data(), countAllOnes.size(), &parsed)) << "count of 2^32 - 1";
  for (uint8_t hashBits : {uint8_t{161}, uint8_t{200}, uint8_t{255}}) {
    // Enough bytes after the entries for every one of them to be read with
    // that many hash bits.
    std::vector<uint8_t> wide = bytes;
    wide[6] = hashBits;
    wide.resize(bytes.size() + signature.entries.size() * 33, 0);
    EXPECT_FALSE(ParseSignature(wide.data(), wide.size(), &parsed)) << int{hashBits} << " hash bits";
  }
  const std::vector<uint8_t> versionOne = VersionOneFile();
  EXPECT_FALSE(ParseSignature(versionOne.data(), versionOne.size(), &parsed)) << "a whole version 1 file";
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ParseSignature(longer.data(), longer.size(), &parsed)) << "trailing byte";
  // A file of one entry ends on a byte boundary for one of eight hash
  // lengths: a whole zero byte after it is no padding either.
  const std::vector<Chunk> oneChunk = ChunkBuffer(data.data(), 1000, kDefaultChunkParams);
  ASSERT_EQ(oneChunk.size(), 1u);
  for (unsigned bits = 16; bits < 24; ++bits) {
    std::vector<uint8_t> file = SerializeSignature(MakeSignature(oneChunk, kDefaultChunkParams, bits));
    ASSERT_TRUE(ParseSignature(file.data(), file.size(), &parsed)) << bits;
    file.push_back(0);
    EXPECT_FALSE(ParseSignature(file.data(), file.size(), &parsed)) << bits << " bits, trailing zero byte";
  }
  std::vector<uint8_t> padding = bytes;
  padding.back() |= 0x80;  // the last entry ends before the last bit
  EXPECT_FALSE(ParseSignature(padding.data(), padding.size(), &parsed)) << "padding bit set";
  for (size_t cut : {size_t{0}, kSignatureHeaderSize - 1, kSignatureHeaderSize, bytes.size() - 1}) {
    EXPECT_FALSE(ParseSignature(bytes.data(), cut, &parsed)) << "cut at " << cut;
  }

  // Entries the publisher never writes, serialised as they are; the count
  // and the file size follow the entries, so only the entry itself is wrong.
  const SignatureEntry first = signature.entries[0];
  const uint32_t avg = kDefaultChunkParams.avgSize, max = kDefaultChunkParams.maxSize;
  const struct {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> inserted;  // (index, length)
    bool accepted;
  } entryCases[] = {
      {"as published", {}, true},
      {"zero length first", {{0, 0}}, false},
      {"zero length after a valid first entry", {{1, 0}}, false},
      {"zero length last", {{signature.entries.size(), 0}}, false},
      {"one byte (below the average: the short form)", {{1, 1}}, true},
      {"average size - 1 (short form)", {{1, avg - 1}}, true},
      {"average size (long form)", {{1, avg}}, true},
      {"maximum size", {{1, max}}, true},
      {"maximum size + 1", {{1, max + 1}}, false},
  };
  for (const auto& c : entryCases) {
    Signature crafted = signature;
    for (const auto& [index, length] : c.inserted) {
      SignatureEntry entry = first;
      entry.length = length;
      crafted.entries.insert(crafted.entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
      crafted.fileSize += length;
    }
    const std::vector<uint8_t> file = SerializeSignature(crafted);
    EXPECT_EQ(ParseSignature(file.data(), file.size(), &parsed), c.accepted) << c.what;
  }
}

TEST(Compare, RandomEditsAtEveryKindOfPlaceRebuildTheNewFile) {
  const std::vector<uint8_t> base = RandomBytes(300000, 3);
  const std::vector<Chunk> chunks = ChunkBuffer(base.data(), base.size(), kDefaultChunkParams);
  const size_t boundary = chunks[10].offset;
  const size_t places[] = {0, 1, 500, boundary - 1, boundary, boundary + 1, base.size() / 2,
                           base.size() - 100, base.size() - 1, base.size()};
  std::mt19937 generator(4);
  for (size_t at : places) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> edited = base;
      const size_t length = 1 + generator() % 300;
      const std::vector<uint8_t> fresh = RandomBytes(length, static_cast<uint32_t>(at + kind));
      if (kind == 0) {
        edited.insert(edited.begin() + at, fresh.begin(), fresh.end());
      } else if (kind == 1) {
        edited.erase(edited.begin() + at, edited.begin() + std::min(edited.size(), at + length));
      } else {
        for (size_t i = 0; i < length && at + i < edited.size(); ++i) edited[at + i] ^= 0x5A;
      }
      const std::vector<NeedBlock> needs = Needs(base, edited);
      EXPECT_EQ(Rebuild(needs, base, edited), edited) << "kind " << kind << " at " << at;
      // One local edit costs at most a few chunks of download.
      EXPECT_LE(SourceBytes(needs), 3u * kDefaultChunkParams.maxSize) << "kind " << kind << " at " << at;
    }
  }
}

TEST(Compare, EmptyTinyIdenticalAndMovedFiles) {
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t> tiny = {1, 2, 3};
  const std::vector<uint8_t> data = RandomBytes(100000, 5);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& oldFile;
    const std::vector<uint8_t>& newFile;
    uint64_t maxSource;
  } cases[] = {
      {"empty to empty", empty, empty, 0},   {"empty to data", empty, data, data.size()},
      {"data to empty", data, empty, 0},     {"tiny to tiny", tiny, tiny, 0},
      {"tiny to data", tiny, data, data.size()}, {"identical", data, data, 0},
  };
  for (const Case& c : cases) {
    const std::vector<NeedBlock> needs = Needs(c.oldFile, c.newFile);
    EXPECT_EQ(Rebuild(needs, c.oldFile, c.newFile), c.newFile) << c.what;
    EXPECT_LE(SourceBytes(needs), c.maxSource) << c.what;
  }
  EXPECT_EQ(Needs(data, data).size(), 1u) << "identical files merge into one seed block";

  // A block moved to the end: almost everything comes from the old file.
  std::vector<uint8_t> moved(data.begin(), data.begin() + 20000);
  moved.insert(moved.end(), data.begin() + 50000, data.end());
  moved.insert(moved.end(), data.begin() + 20000, data.begin() + 50000);
  const std::vector<NeedBlock> needs = Needs(data, moved);
  const std::vector<NeedBlock> firstLookOnly = Needs(data, moved, false);
  EXPECT_EQ(Rebuild(needs, data, moved), moved);
  EXPECT_EQ(Rebuild(firstLookOnly, data, moved), moved);
  // Two seams, the second with the file's end right after the moved
  // block's chunks; most of the file still comes from the old one, and the
  // second look never costs more than the first alone.
  EXPECT_LE(SourceBytes(needs), moved.size() * 2 / 5);
  EXPECT_LE(SourceBytes(needs), SourceBytes(firstLookOnly));
}

TEST(Compare, OnlyTheRemoteHashBitsAreCompared) {
  const std::vector<uint8_t> base = RandomBytes(120000, 8);
  std::vector<uint8_t> edited = base;
  edited.insert(edited.begin() + 60000, 100, 7);
  const ChunkParams& params = kDefaultChunkParams;
  const std::vector<Chunk> newChunks = ChunkBuffer(edited.data(), edited.size(), params);
  const std::vector<Chunk> oldChunks = ChunkBuffer(base.data(), base.size(), params);
  MemoryRangeHasher hasher(base.data(), base.size());
  for (unsigned bits : {16u, 27u, 64u}) {
    const Signature remote = MakeSignature(newChunks, params, bits);
    const std::vector<NeedBlock> same =
        CompareSignatures(remote, MakeSignature(oldChunks, params, bits), &hasher);
    const std::vector<NeedBlock> longer =
        CompareSignatures(remote, MakeSignature(oldChunks, params, kMaxHashBits), &hasher);
    EXPECT_EQ(Rebuild(longer, base, edited), edited) << bits;
    EXPECT_EQ(SourceBytes(longer), SourceBytes(same)) << bits;
    EXPECT_LE(SourceBytes(longer), 2u * params.maxSize) << bits;
  }
}

TEST(Readers, ReadFollowsTheEndOfFileRules) {
  const std::vector<uint8_t> data = RandomBytes(25000, 6);
  updatetest::ScratchFolder folder;
  updatetest::WriteBytes(folder.File("f"), data);
  update::OsFile file = update::OsFile::OpenRead(folder.File16("f"));
  ASSERT_TRUE(file.IsOpen());
  ReaderRef fromFile(new FileRdcFileReader(&file));
  ReaderRef fromMemory(new MemoryRdcFileReader(data));
  for (IRdcFileReader* reader : {fromFile.Get(), fromMemory.Get()}) {
    uint64_t size = 0;
    ASSERT_EQ(reader->GetFileSize(&size), kOk);
    EXPECT_EQ(size, data.size());
    struct Case {
      uint64_t offset;
      uint32_t count;
      uint32_t expectRead;
      bool expectEof;
    } cases[] = {
        {0, 10000, 10000, false}, {20000, 5000, 5000, false}, {20000, 5001, 5000, true},
        {24999, 10, 1, true},     {25000, 10, 0, true},       {1u << 30, 10, 0, true},
    };
    std::vector<uint8_t> buffer(10001);
    for (const Case& c : cases) {
      uint32_t read = 99;
      bool eof = false;
      ASSERT_EQ(reader->Read(c.offset, c.count, &read, buffer.data(), &eof), kOk);
      EXPECT_EQ(read, c.expectRead) << c.offset;
      EXPECT_EQ(eof, c.expectEof) << c.offset;
      if (read > 0) {
        EXPECT_EQ(0, std::memcmp(buffer.data(), data.data() + c.offset, read));
      }
    }
    uint32_t read = 0;
    EXPECT_EQ(reader->Read(0, 1, nullptr, buffer.data(), nullptr), kNullPointer);
    EXPECT_EQ(reader->GetFilePosition(nullptr), kNullPointer);
    (void)read;
  }
  uint64_t position = 0;
  EXPECT_EQ(fromMemory->GetFilePosition(&position), kOk);
  EXPECT_EQ(position, data.size());
}

TEST(Readers, EveryBlockSizeFeedsTheSameSignature) {
  const std::vector<uint8_t> data = RandomBytes(40000, 7);
  const std::vector<Chunk> expected = ChunkBuffer(data.data(), data.size(), kDefaultChunkParams);
  for (uint32_t block : {1u, 999u, 4096u, 10000u, 39999u, 40000u, 40001u, 100000u}) {
    ReaderRef reader(new MemoryRdcFileReader(data));
    Chunker chunker(kDefaultChunkParams);
    std::vector<Chunk> chunks;
    ASSERT_EQ(ReadAllInBlocks(reader.Get(), block, [&](const uint8_t* d, uint32_t n) { chunker.Feed(d, n, &chunks); }),
              kOk);
    chunker.Finish(&chunks);
    ASSERT_EQ(chunks.size(), expected.size()) << block;
    EXPECT_EQ(0, std::memcmp(chunks.back().sha1, expected.back().sha1, 20)) << block;
  }
}

TEST(Writers, MemoryWriterHandsOutAReaderOverWhatWasWritten) {
  MemoryDiffWriter writer;
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(writer.Write(nullptr, 4), kInvalidArgument);
  ASSERT_EQ(writer.Write(bytes, 4), kOk);
  ASSERT_EQ(writer.Write(bytes, 2), kOk);
  EXPECT_EQ(writer.Truncate(0), kNotImplemented);
  ReaderRef reader;
  ASSERT_EQ(writer.GetReader(reader.Out()), kOk);
  uint8_t out[10] = {};
  uint32_t read = 0;
  bool eof = false;
  ASSERT_EQ(reader->Read(0, 10, &read, out, &eof), kOk);
  EXPECT_EQ(read, 6u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(out[5], 2);
  EXPECT_EQ(reader->AddRef(), 2u);
  EXPECT_EQ(reader->Release(), 1u);
}

}  // namespace
