// The update server's answers: what it serves, and the clear error for
// every bad request, never a file outside the release folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/updateserver/publish.h"
#include "tools/updateserver/release_service.h"
#include "update/diff/signature.h"
#include "update/tests/test_files.h"
#include "update/zip/zip_archive.h"

namespace {

using namespace updateserver;
using updatetest::RandomBytes;
using updatetest::ReadBytes;
using updatetest::ScratchFolder;
using updatetest::WriteBytes;

constexpr char kProduct[] = "3AA7CF3D-59A0-4CAA-82F5-81B50D5793AC";

struct Release {
  ScratchFolder folder, outside;
  ReleaseConfig config;
  std::vector<uint8_t> program = RandomBytes(20000, 1);
  Release() {
    config.folder = folder.path;
    config.productId = kProduct;
    WriteBytes(folder.File("ostrel64.exe"), program);
    WriteBytes(outside.File("secret"), {1, 2, 3});
    symlink(outside.File("secret").c_str(), folder.File("link").c_str());
    WriteBytes(folder.File(".hidden"), {4});
  }
  ServiceResponse Ask(const std::string& kind, const std::map<std::string, std::string>& form,
                      const std::string& product = kProduct) {
    return HandleUpdateRequest(config, {{"f", kind}, {"e", product}}, form);
  }
};

TEST(ReleaseService, ServesDigestsFilesAndRanges) {
  Release release;
  ServiceResponse hash = release.Ask("hash", {{"f1", "ostrel64.exe"}});
  ASSERT_EQ(hash.status, 200);
  EXPECT_NE(hash.body.find("<f1>"), std::string::npos);

  ServiceResponse ranges = release.Ask("zip", {{"f1", "ostrel64.exe"}, {"from1", "100"}, {"size1", "50"},
                                               {"f2", "ostrel64.exe"}, {"from2", "19990"}, {"size2", "10"}});
  ASSERT_EQ(ranges.status, 200) << ranges.body;
  update::ZipArchivePtr archive =
      update::OpenArchive(reinterpret_cast<const uint8_t*>(ranges.body.data()), ranges.body.size());
  ASSERT_TRUE(archive);
  ASSERT_EQ(update::ItemCount(*archive), 2u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(update::ReadItem(*archive, 1, &bytes), update::kZipOk);
  EXPECT_EQ(bytes, std::vector<uint8_t>(release.program.end() - 10, release.program.end()));
  EXPECT_EQ(ranges.log, "zip ranges ostrel64.exe@100+50 ostrel64.exe@19990+10");
}

TEST(ReleaseService, RefusesBadRequestsClearly) {
  Release release;
  struct Case {
    const char* what;
    std::string kind;
    std::map<std::string, std::string> form;
    std::string product;
    int status;
  } cases[] = {
      {"unknown product", "hash", {{"f1", "ostrel64.exe"}}, "other", 404},
      {"unknown kind", "list", {{"f1", "ostrel64.exe"}}, kProduct, 400},
      {"no fields", "hash", {}, kProduct, 400},
      {"unknown file", "hash", {{"f1", "missing.exe"}}, kProduct, 404},
      {"climb", "zip", {{"f1", "../secret"}}, kProduct, 404},
      {"absolute", "zip", {{"f1", "/etc/passwd"}}, kProduct, 404},
      {"link out of the folder", "zip", {{"f1", "link"}}, kProduct, 404},
      {"hidden file", "zip", {{"f1", ".hidden"}}, kProduct, 404},
      {"range past the end", "zip", {{"f1", "ostrel64.exe"}, {"from1", "19990"}, {"size1", "11"}}, kProduct, 416},
      {"range start past the end", "zip", {{"f1", "ostrel64.exe"}, {"from1", "20001"}, {"size1", "1"}}, kProduct, 416},
      {"huge numbers", "zip", {{"f1", "ostrel64.exe"}, {"from1", "18446744073709551615"}, {"size1", "1"}}, kProduct, 400},
      {"negative", "zip", {{"f1", "ostrel64.exe"}, {"from1", "-1"}, {"size1", "1"}}, kProduct, 400},
      {"empty range", "zip", {{"f1", "ostrel64.exe"}, {"from1", "0"}, {"size1", "0"}}, kProduct, 400},
      {"range without size", "zip", {{"f1", "ostrel64.exe"}, {"from1", "0"}}, kProduct, 400},
  };
  for (const Case& c : cases) {
    const ServiceResponse answer = release.Ask(c.kind, c.form, c.product);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body.find('\x01'), std::string::npos) << c.what << ": content from outside";
  }
  release.config.maxResponseBytes = 1000;
  EXPECT_EQ(release.Ask("zip", {{"f1", "ostrel64.exe"}}).status, 404) << "file above the limit";
  EXPECT_EQ(release.Ask("zip", {{"f1", "ostrel64.exe"}, {"from1", "0"}, {"size1", "1001"}}).status, 404);
  release.config.maxResponseBytes = 30000;
  EXPECT_EQ(release.Ask("zip", {{"f1", "ostrel64.exe"}, {"f2", "ostrel64.exe"}}).status, 413) << "answer too large";
  release.config.maxFields = 2;
  EXPECT_EQ(release.Ask("zip", {{"f1", "a"}, {"f2", "b"}, {"f3", "c"}}).status, 413);
}

TEST(ReleaseService, FormTextIsDecoded) {
  const auto fields = ParseFormText("f1=a%2Eb&from1=1+2&&x&f1=second");
  EXPECT_EQ(fields.at("f1"), "a.b");
  EXPECT_EQ(fields.at("from1"), "1 2");
  EXPECT_EQ(fields.at("x"), "");
}

// A minimal PE32+ image with a security directory pointing at a
// WIN_CERTIFICATE of `type`.
std::vector<uint8_t> FakeProgram(bool withCertificate) {
  std::vector<uint8_t> b(1024, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  b[0x80] = 'P';
  b[0x81] = 'E';
  const size_t optional = 0x80 + 24;
  b[optional] = 0x0B;
  b[optional + 1] = 0x02;  // PE32+
  b[optional + 108] = 16;  // number of directories
  if (withCertificate) {
    const size_t security = optional + 112 + 4 * 8;
    b[security] = 0x00;
    b[security + 1] = 0x03;  // offset 0x300
    b[security + 4] = 0x40;  // size 64
    b[0x300] = 0x40;         // length 64
    b[0x305] = 0x02;         // revision 0x0200
    b[0x306] = 0x02;         // PKCS#7 signed data
  }
  return b;
}

TEST(Publish, RefusesUnsignedProgramsAndWritesSignatures) {
  EXPECT_TRUE(HasAuthenticodeSignature(FakeProgram(true)));
  EXPECT_FALSE(HasAuthenticodeSignature(FakeProgram(false)));
  EXPECT_FALSE(HasAuthenticodeSignature({'M', 'Z'}));

  // Crafted headers that point past the end are refused without a read
  // outside the file (the vector is exactly the file: ASan would see one).
  auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const std::vector<uint8_t> signedProgram = FakeProgram(true);
  const size_t security = 0x80 + 24 + 112 + 4 * 8;
  struct Crafted {
    const char* what;
    std::vector<uint8_t> bytes;
  } crafted[] = {
      {"certificate at the end", patch32(signedProgram, security, 1024)},
      {"certificate header across the end", patch32(patch32(signedProgram, security, 1020), security + 4, 8)},
      {"certificate longer than the file", patch32(signedProgram, security + 4, 0x101)},
      {"certificate far past the end", patch32(signedProgram, security, 0xFFFFFFF8)},
      {"certificate length beyond its entry", patch32(signedProgram, 0x300, 0x41)},
      {"PE header past the end", patch32(signedProgram, 0x3C, 1020)},
      {"PE header far past the end", patch32(signedProgram, 0x3C, 0xFFFFFFF0)},
      {"file ends in the directories",
       std::vector<uint8_t>(signedProgram.begin(), signedProgram.begin() + security + 6)},
  };
  for (const Crafted& c : crafted) EXPECT_FALSE(HasAuthenticodeSignature(c.bytes)) << c.what;
  // A certificate that ends exactly at the file's end is in the file.
  std::vector<uint8_t> atEnd = patch32(signedProgram, security, 0x3C0);
  std::copy(signedProgram.begin() + 0x300, signedProgram.begin() + 0x340, atEnd.begin() + 0x3C0);
  EXPECT_TRUE(HasAuthenticodeSignature(atEnd));

  ScratchFolder folder;
  WriteBytes(folder.File("ostrel64.exe"), FakeProgram(false));
  WriteBytes(folder.File("notes.txt"), RandomBytes(5000, 2));
  EXPECT_FALSE(PublishFolder(folder.path, false).ok);
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"notes.txt", "ostrel64.exe"})) << "nothing written";

  WriteBytes(folder.File("ostrel64.exe"), FakeProgram(true));
  ASSERT_TRUE(PublishFolder(folder.path, false).ok);
  const std::vector<uint8_t> signature = ReadBytes(folder.File("ostrel64.exe.sig"));
  DIFF::Signature parsed;
  ASSERT_TRUE(DIFF::ParseSignature(signature.data(), signature.size(), &parsed));
  EXPECT_EQ(parsed.fileSize, 1024u);
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"notes.txt", "notes.txt.sig", "ostrel64.exe", "ostrel64.exe.sig"}));
}

}  // namespace
