// Known answers of FIPS 180-4 for SHA-1 and SHA-256, run on both the portable
// compression and the CPU's SHA instructions, with every way of splitting the
// short messages across updates.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha_backend.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

struct KnownAnswer {
  const char* name;
  std::string message;
  const char* sha1;
  const char* sha256;
};

const std::vector<KnownAnswer>& KnownAnswers() {
  static const std::vector<KnownAnswer> answers = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  return answers;
}

const char* kMillionASha1 = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
const char* kMillionASha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string Sha256Of(const std::vector<std::string>& pieces) {
  Sha256 context;
  Sha256Init(&context);
  for (const std::string& piece : pieces) {
    Sha256Update(&context, piece.data(), static_cast<int32_t>(piece.size()));
  }
  return Hex(Sha256Final(&context), 32);
}

std::string Sha1Of(const std::vector<std::string>& pieces) {
  Sha1 context;
  context.Reset();
  for (const std::string& piece : pieces) {
    context.Update(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size()));
  }
  context.Final();
  return Hex(context.digest, 20);
}

enum class Backend { kPortable, kShaExtensions };

// Runs each test once on the portable code and once on the SHA instructions
// (skipped, with a note, on a CPU without them).
class ShaBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kShaExtensions && !keycrypto::ShaExtensionsSupported()) {
      GTEST_SKIP() << "this CPU has no SHA instructions";
    }
    keycrypto::ForcePortableSha(GetParam() == Backend::kPortable);
    ASSERT_EQ(keycrypto::UsingShaExtensions(), GetParam() == Backend::kShaExtensions);
  }
  void TearDown() override { keycrypto::ForcePortableSha(false); }
};

TEST_P(ShaBackendTest, KnownAnswersWholeAndSplitAtEveryPosition) {
  for (const KnownAnswer& answer : KnownAnswers()) {
    SCOPED_TRACE(answer.name);
    EXPECT_EQ(Sha1Of({answer.message}), answer.sha1);
    EXPECT_EQ(Sha256Of({answer.message}), answer.sha256);
    for (size_t cut = 0; cut <= answer.message.size(); ++cut) {
      const std::vector<std::string> two = {answer.message.substr(0, cut), answer.message.substr(cut)};
      EXPECT_EQ(Sha1Of(two), answer.sha1) << "split at " << cut;
      EXPECT_EQ(Sha256Of(two), answer.sha256) << "split at " << cut;
      // Three pieces: the cut, then the rest byte by byte after the next cut.
      for (size_t cut2 = cut; cut2 <= answer.message.size(); cut2 += 13) {
        const std::vector<std::string> three = {answer.message.substr(0, cut),
                                                answer.message.substr(cut, cut2 - cut),
                                                answer.message.substr(cut2)};
        EXPECT_EQ(Sha1Of(three), answer.sha1);
        EXPECT_EQ(Sha256Of(three), answer.sha256);
      }
    }
  }
}

TEST_P(ShaBackendTest, OneMillionA) {
  const std::string million(1000000, 'a');
  EXPECT_EQ(Sha1Of({million}), kMillionASha1);
  EXPECT_EQ(Sha256Of({million}), kMillionASha256);
  // In uneven pieces that straddle block boundaries.
  std::vector<std::string> pieces;
  for (size_t done = 0, step = 1; done < million.size(); done += step, step = step * 3 % 1009 + 1) {
    pieces.push_back(million.substr(done, step));
  }
  EXPECT_EQ(Sha1Of(pieces), kMillionASha1);
  EXPECT_EQ(Sha256Of(pieces), kMillionASha256);
}

INSTANTIATE_TEST_SUITE_P(Backends, ShaBackendTest,
                         ::testing::Values(Backend::kPortable, Backend::kShaExtensions),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kPortable ? "Portable" : "ShaExtensions";
                         });

// The two compression paths agree on many random multi-block inputs.
TEST(ShaBackends, InstructionPathMatchesPortableOnRandomBlocks) {
  if (!keycrypto::ShaExtensionsSupported()) GTEST_SKIP() << "this CPU has no SHA instructions";
  std::mt19937_64 random(7);
  std::vector<uint8_t> data(64 * 9);
  for (int round = 0; round < 300; ++round) {
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    const size_t blocks = 1 + round % 9;
    uint32_t a256[8], b256[8], a1[5], b1[5], schedule[16];
    for (int i = 0; i < 8; ++i) a256[i] = b256[i] = static_cast<uint32_t>(random());
    for (int i = 0; i < 5; ++i) a1[i] = b1[i] = static_cast<uint32_t>(random());
    keycrypto::Sha256BlocksPortable(a256, data.data(), blocks);
    keycrypto::Sha256BlocksShaExt(b256, data.data(), blocks);
    keycrypto::Sha1BlocksPortable(a1, data.data(), blocks, schedule);
    keycrypto::Sha1BlocksShaExt(b1, data.data(), blocks);
    ASSERT_EQ(0, std::memcmp(a256, b256, sizeof(a256))) << "round " << round;
    ASSERT_EQ(0, std::memcmp(a1, b1, sizeof(a1))) << "round " << round;
  }
}

TEST(Sha256Operations, TableAndOneCallHash) {
  Sha256 context;
  const Sha256Operations* ops = Sha256Init(&context);
  ASSERT_EQ(ops, &kSha256Operations);
  EXPECT_EQ(context.operations, ops);
  EXPECT_EQ(ops->digestSize, 32);
  ops->update(&context, "ab", 2);
  ops->update(&context, "c", 1);
  const uint8_t* digest = ops->final(&context);
  EXPECT_EQ(digest, context.block);
  EXPECT_EQ(Hex(digest, 32), KnownAnswers()[1].sha256);

  uint8_t out[32];
  EXPECT_EQ(ops->hash("abc", 3, out), out);
  EXPECT_EQ(Hex(out, 32), KnownAnswers()[1].sha256);
}

TEST(Sha256Operations, NegativeLengthHashesNothing) {
  Sha256 context;
  Sha256Init(&context);
  Sha256Update(&context, "abc", -1);
  EXPECT_EQ(Hex(Sha256Final(&context), 32), KnownAnswers()[0].sha256);
}

TEST(Sha1Context, FinalClearsMessageStateAndNeedsReset) {
  Sha1 context;
  context.Reset();
  const std::string secret = "domain\\user name";
  context.Update(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()));
  context.Final();
  const uint8_t zeros[64] = {0};
  EXPECT_EQ(0, std::memcmp(context.block, zeros, sizeof(context.block)));
  EXPECT_EQ(context.bitCount[0], 0u);
  EXPECT_EQ(context.bitCount[1], 0u);
  const uint32_t zeroSchedule[16] = {0};
  EXPECT_EQ(0, std::memcmp(context.workspace, zeroSchedule, sizeof(context.workspace)));
  // The chaining value keeps nothing of the message either: another message
  // ends in the same state.
  Sha1 other;
  other.Reset();
  other.Update(reinterpret_cast<const uint8_t*>("other"), 5);
  other.Final();
  EXPECT_EQ(0, std::memcmp(context.state, other.state, sizeof(context.state)));
  // Reused after Reset, the context gives a fresh digest.
  context.Reset();
  context.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
  context.Final();
  EXPECT_EQ(Hex(context.digest, 20), KnownAnswers()[1].sha1);
}

TEST(Sha1Context, ReportAppendsUpperCaseHex) {
  Sha1 context;
  context.Reset();
  context.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
  context.Final();
  std::u16string wide = u"digest=";
  context.Report(&wide);
  EXPECT_EQ(wide, u"digest=A9993E364706816ABA3E25717850C26C9CD0D89D");
  std::string narrow = "x";
  context.Report(&narrow);
  EXPECT_EQ(narrow, "xA9993E364706816ABA3E25717850C26C9CD0D89D");
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Files around the 8000-byte read size, including an empty one.
TEST(Sha1File, HashesWholeFilesOfEverySizeAroundThePieceSize) {
  const std::string directory = OSTREL_BINARY_DIR;
  for (size_t size : {size_t(0), size_t(1), size_t(7999), size_t(8000), size_t(8001), size_t(16000),
                      size_t(20000)}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
    const std::string path = directory + "/keycrypto_sha1_file_" + std::to_string(size) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, size, file), size);
    std::fclose(file);

    Sha1 context;
    context.Reset();
    const std::u16string widePath = Widen(path);
    ASSERT_EQ(context.HashFile(widePath.c_str()), 1);
    context.Final();
    EXPECT_EQ(Hex(context.digest, 20), Sha1Of({content}));
    std::remove(path.c_str());
  }
}

TEST(Sha1File, MissingPathFileOrFolderFails) {
  Sha1 context;
  context.Reset();
  EXPECT_EQ(context.HashFile(nullptr), 0);
  EXPECT_EQ(context.HashFile(u""), 0);
  const std::u16string missing = Widen(std::string(OSTREL_BINARY_DIR) + "/no such file here.bin");
  EXPECT_EQ(context.HashFile(missing.c_str()), 0);
  // A folder opens on some systems but cannot be read as a file.
  const std::u16string folder = Widen(OSTREL_BINARY_DIR);
  EXPECT_EQ(context.HashFile(folder.c_str()), 0);
  // Nothing was hashed: the digest is that of empty input.
  context.Final();
  EXPECT_EQ(Hex(context.digest, 20), KnownAnswers()[0].sha1);
}

}  // namespace
