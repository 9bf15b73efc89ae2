// The update operations end to end against the server's request handling
// (no HTTP): what is fetched, what is placed, what is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tools/updateserver/publish.h"
#include "update/diff/chunker.h"
#include "tools/updateserver/release_service.h"
#include "update/tests/test_files.h"
#include "update/update_bounds.h"
#include "update/update_context.h"
#include "common/diagnostics.h"
#include "common/utf_convert.h"
#include "update/diff/signature.h"
#include "tools/updateserver/zip_writer.h"

namespace {

using namespace update;
using updatetest::RandomBytes;
using updatetest::ReadBytes;
using updatetest::ScratchFolder;
using updatetest::WriteBytes;

const std::string kOld = std::string(".OLD{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}");

// What a request asks for, from the client's side: "hash", "zip files" or
// "zip ranges" (the server's log says so only for answers it gives).
std::string AskedFor(const std::string& query, const std::vector<FormField>& fields) {
  if (query.rfind("f=hash", 0) == 0) return "hash";
  for (const FormField& field : fields)
    if (field.name.rfind(u"from", 0) == 0) return "zip ranges";
  return "zip files";
}

// A release folder served to an installed file, with the requests logged.
struct Rig {
  ScratchFolder release, installed, temp;
  std::vector<std::string> log;
  std::vector<std::string> asked;  // what each request asked for, answered or not
  int tempCounter = 0;
  std::function<void(std::string&)> tamper;  // changes a response body
  int32_t trust = 0;

  void Setup(UpdateContext& context) {
    context.endpoint = u"http://127.0.0.1/update/u.php";
    UpdateFile file;
    file.localPath = installed.File16("ostrel.exe");
    file.remoteName = u"ostrel64.exe";
    file.signatureName = u"ostrel64.exe.sig";
    context.files.push_back(file);
    context.services.postForm = [this](UpdateContext& ctx, const std::u16string& url,
                                       const std::vector<FormField>& fields, bool, std::vector<uint8_t>* out) {
      if (ctx.status != kRunning) return static_cast<int32_t>(ctx.status);
      std::u16string body;
      if (!BuildFormBody(fields, &body)) return kFail;
      const std::string query = ostrel::Utf16ToUtf8(url.substr(url.find(u'?') + 1));
      asked.push_back(AskedFor(query, fields));
      updateserver::ReleaseConfig config{release.path, "3AA7CF3D-59A0-4CAA-82F5-81B50D5793AC"};
      auto answer = updateserver::HandleUpdateRequest(config, updateserver::ParseFormText(query),
                                                      updateserver::ParseFormText(ostrel::Utf16ToUtf8(body)));
      log.push_back(answer.log);
      if (answer.status != 200) return kFail;
      if (tamper) tamper(answer.body);
      out->assign(answer.body.begin(), answer.body.end());
      return kOk;
    };
    context.services.verifyTrust = [this](update::OsFile&, const std::u16string&, const std::u16string&) { return trust; };
    context.services.makeTempFileName = [this] { return temp.File16("tmp" + std::to_string(++tempCounter)); };
    context.services.progressAvailable = [] { return true; };
    context.services.freeTempBytes = [this] { return freeTemp; };
  }
  uint64_t freeTemp = UINT64_MAX;

  void Publish(const std::vector<uint8_t>& newVersion) {
    WriteBytes(release.File("ostrel64.exe"), newVersion);
    ASSERT_TRUE(updateserver::PublishFolder(release.path, true).ok);
  }
};

// Collects the diagnostics lines while it lives.
class DiagnosticsLines {
 public:
  DiagnosticsLines() {
    ostrel::SetDiagnosticsSink([](const char* line, void* self) { static_cast<DiagnosticsLines*>(self)->lines += std::string(line) + "\n"; },
                               this);
  }
  ~DiagnosticsLines() { ostrel::SetDiagnosticsSink(nullptr, nullptr); }
  bool Has(const char* part) const { return lines.find(part) != std::string::npos; }
  const std::string& All() const { return lines; }

 private:
  std::string lines;
};

// What the check and the differential method do, then the fallback.
int32_t Pass(UpdateContext& context) {
  const int32_t check = CheckForUpdates(context);
  if (check != 1) return check;
  const int32_t differential = ApplyDifferential(context);
  return differential >= 0 ? differential : ApplyFullPackage(context);
}

TEST(Operations, NothingToUpdateWhenDigestsMatchInAnyCase) {
  Rig rig;
  const std::vector<uint8_t> program = RandomBytes(30000, 1);
  WriteBytes(rig.installed.File("ostrel.exe"), program);
  rig.Publish(program);
  UpdateContext context;
  rig.Setup(context);
  EXPECT_EQ(CheckForUpdates(context), 0);
  rig.tamper = [](std::string& body) {
    for (char& c : body) c = static_cast<char>(std::tolower(c));
  };
  EXPECT_EQ(CheckForUpdates(context), 0);
  EXPECT_EQ(rig.log.size(), 2u) << "nothing downloaded";
}

TEST(Operations, DifferentialUpdateFetchesOnlyChangedRangesAndKeepsTheOldFile) {
  Rig rig;
  const std::vector<uint8_t> oldVersion = RandomBytes(400000, 2);
  std::vector<uint8_t> newVersion = oldVersion;
  newVersion.insert(newVersion.begin() + 100000, 50, 0x42);
  for (size_t i = 300000; i < 300020; ++i) newVersion[i] ^= 0xFF;
  WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
  rig.Publish(newVersion);
  UpdateContext context;
  rig.Setup(context);
  ASSERT_EQ(CheckForUpdates(context), 1);
  ASSERT_EQ(ApplyDifferential(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), newVersion);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe" + kOld)), oldVersion);
  ASSERT_EQ(rig.log.size(), 3u);
  EXPECT_EQ(rig.log[1], "zip files ostrel64.exe.sig");
  uint64_t fetched = 0;
  for (const auto& [offset, length] : context.files[0].ranges) fetched += length;
  EXPECT_GT(fetched, 0u);
  EXPECT_LT(fetched, 4u * 16384) << rig.log[2];
  EXPECT_TRUE(rig.temp.List().empty());

  // A second update deletes the kept file first, then keeps the new old one.
  std::vector<uint8_t> third = newVersion;
  third[5] ^= 1;
  rig.Publish(third);
  ASSERT_EQ(Pass(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), third);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe" + kOld)), newVersion);
}

TEST(Operations, NewVersionMadeOfOldBlocksIsPlacedWithoutASecondRequest) {
  Rig rig;
  const std::vector<uint8_t> oldVersion = RandomBytes(200000, 3);
  const auto chunks = DIFF::ChunkBuffer(oldVersion.data(), oldVersion.size(), DIFF::kDefaultChunkParams);
  // Cut short at a chunk boundary: every block of the new file is an old one.
  std::vector<uint8_t> newVersion(oldVersion.begin(), oldVersion.begin() + chunks[chunks.size() / 2].offset);
  WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
  rig.Publish(newVersion);
  UpdateContext context;
  rig.Setup(context);
  ASSERT_EQ(CheckForUpdates(context), 1);
  EXPECT_EQ(ApplyDifferential(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), newVersion);
  EXPECT_EQ(rig.log.size(), 2u) << "no range request";
}

// One pass over three files, the first up to date and the other two changed
// in different places: each changed file asks for and is rebuilt from its
// own ranges only.
TEST(Operations, TwoChangedFilesEachGetTheirOwnRanges) {
  Rig rig;
  const std::vector<uint8_t> program = RandomBytes(60000, 4);
  WriteBytes(rig.installed.File("ostrel.exe"), program);
  WriteBytes(rig.release.File("ostrel64.exe"), program);
  struct Changed {
    std::string local, remote;
    std::vector<uint8_t> oldVersion, newVersion;
    size_t edit;
  } changed[] = {{"first.dll", "first64.dll", RandomBytes(300000, 5), {}, 200000},
                 {"second.dll", "second64.dll", RandomBytes(250000, 6), {}, 50000}};
  UpdateContext context;
  rig.Setup(context);
  for (Changed& c : changed) {
    c.newVersion = c.oldVersion;
    for (size_t i = c.edit; i < c.edit + 40; ++i) c.newVersion[i] ^= 0xA5;
    WriteBytes(rig.installed.File(c.local), c.oldVersion);
    WriteBytes(rig.release.File(c.remote), c.newVersion);
    UpdateFile file = context.files[0];
    file.localPath = rig.installed.File16(c.local);
    file.remoteName = ostrel::Utf8ToUtf16(c.remote);
    file.signatureName = ostrel::Utf8ToUtf16(c.remote + ".sig");
    context.files.push_back(file);
  }
  ASSERT_TRUE(updateserver::PublishFolder(rig.release.path, true).ok);
  ASSERT_EQ(CheckForUpdates(context), 1);
  ASSERT_EQ(ApplyDifferential(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), program);
  EXPECT_TRUE(context.files[0].ranges.empty());
  ASSERT_EQ(rig.log.size(), 3u);
  for (size_t k = 0; k < 2; ++k) {
    const Changed& c = changed[k];
    SCOPED_TRACE(c.local);
    EXPECT_EQ(ReadBytes(rig.installed.File(c.local)), c.newVersion);
    const auto& ranges = context.files[k + 1].ranges;
    ASSERT_FALSE(ranges.empty());
    for (const auto& [offset, length] : ranges) {
      // Around this file's own edit, and asked for under its own name.
      EXPECT_LT(offset, c.edit + 40 + 65536);
      EXPECT_GT(offset + length + 65536, c.edit);
      const std::string asked = c.remote + "@" + std::to_string(offset) + "+" + std::to_string(length);
      EXPECT_NE(rig.log[2].find(asked), std::string::npos) << rig.log[2];
    }
  }
  EXPECT_TRUE(rig.temp.List().empty());
}

// The room the temporary folder must have is that of every file the pass
// rebuilds, not of the largest one alone.
TEST(Operations, TempSpaceCountsEveryRebuiltFile) {
  for (const uint64_t freeTemp : {uint64_t{400000}, uint64_t{560000}}) {
    SCOPED_TRACE(freeTemp);
    DiagnosticsLines said;
    Rig rig;
    UpdateContext context;
    rig.Setup(context);
    const std::vector<uint8_t> program = RandomBytes(20000, 4);
    WriteBytes(rig.installed.File("ostrel.exe"), program);
    WriteBytes(rig.release.File("ostrel64.exe"), program);
    struct Changed {
      std::string local, remote;
      std::vector<uint8_t> oldVersion, newVersion;
    } changed[] = {{"first.dll", "first64.dll", RandomBytes(300000, 5), {}},
                   {"second.dll", "second64.dll", RandomBytes(250000, 6), {}}};
    for (Changed& c : changed) {
      c.newVersion = c.oldVersion;
      c.newVersion[1000] ^= 0xA5;
      WriteBytes(rig.installed.File(c.local), c.oldVersion);
      WriteBytes(rig.release.File(c.remote), c.newVersion);
      UpdateFile file = context.files[0];
      file.localPath = rig.installed.File16(c.local);
      file.remoteName = ostrel::Utf8ToUtf16(c.remote);
      file.signatureName = ostrel::Utf8ToUtf16(c.remote + ".sig");
      context.files.push_back(file);
    }
    ASSERT_TRUE(updateserver::PublishFolder(rig.release.path, true).ok);
    ASSERT_EQ(CheckForUpdates(context), 1);
    // Between the larger file (300000) and both (550000): no room.
    const bool room = freeTemp > 550000;
    rig.freeTemp = freeTemp;
    EXPECT_EQ(ApplyDifferential(context), room ? kOk : kFail);
    EXPECT_EQ(said.Has("no room"), !room) << said.All();
    for (const Changed& c : changed)
      EXPECT_EQ(ReadBytes(rig.installed.File(c.local)), room ? c.newVersion : c.oldVersion) << c.local;
    EXPECT_TRUE(rig.temp.List().empty());
  }
}

// Failures leave the installed file alone and no temporary file behind.
#ifdef OSTREL_TEST_SEAMS
// The checked file is read once, through one open handle: whatever happens
// at its path after the checks, the bytes placed are the bytes checked.
// (On Windows that handle also keeps every writer out, which the scenarios
// under Wine show.) A file left beside by an earlier pass is not reused.
TEST(Operations, TheBytesCheckedAreTheBytesPlaced) {
  for (const bool differential : {true, false}) {
    SCOPED_TRACE(differential ? "differential" : "full package");
    Rig rig;
    const std::vector<uint8_t> oldVersion = RandomBytes(200000, 21);
    std::vector<uint8_t> newVersion = oldVersion;
    for (size_t i = 1000; i < 1100; ++i) newVersion[i] ^= 0x5A;
    WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
    WriteBytes(rig.installed.File("ostrel.exe.NEW{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}"), RandomBytes(10, 22));
    rig.Publish(newVersion);
    UpdateContext context;
    rig.Setup(context);
    int swaps = 0;
    context.services.afterCheck = [&](const std::u16string& path) {
      ++swaps;
      const std::string staged = ostrel::Utf16ToUtf8(path);
      WriteBytes(staged + ".other", RandomBytes(newVersion.size(), 23));
      ASSERT_EQ(std::rename((staged + ".other").c_str(), staged.c_str()), 0);
    };
    ASSERT_EQ(CheckForUpdates(context), 1);
    ASSERT_EQ(differential ? ApplyDifferential(context) : ApplyFullPackage(context), kOk);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), newVersion);
    EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe" + kOld)), oldVersion);
    EXPECT_EQ(rig.installed.List().size(), 2u) << "nothing beside the program but its old version";
    EXPECT_TRUE(rig.temp.List().empty());
  }
}
#endif

TEST(Operations, FailuresReplaceNothing) {
  struct Case {
    const char* what;
    std::function<void(Rig&, UpdateContext&)> arrange;
    int32_t differential;
    int32_t full;
  } cases[] = {
      {"digest mismatch",
       [](Rig&, UpdateContext& context) { context.files[0].remoteHash = std::string(40, '0'); },
       kFail, kFail},
      {"trust check fails", [](Rig& rig, UpdateContext&) { rig.trust = -2146762496; }, kFail, kFail},
      {"package with fewer items",
       [](Rig& rig, UpdateContext&) {
         rig.tamper = [](std::string& body) {
           if (body.rfind("PK", 0) == 0) body = "PK\x05\x06" + std::string(18, '\0');
         };
       },
       kFail, kFail},
      {"not a zip", [](Rig& rig, UpdateContext&) { rig.tamper = [](std::string& body) { if (body.rfind("PK", 0) == 0) body = "oops"; }; },
       kFail, kFail},
  };
  for (const Case& c : cases) {
    Rig rig;
    const std::vector<uint8_t> oldVersion = RandomBytes(100000, 4);
    std::vector<uint8_t> newVersion = oldVersion;
    newVersion[50000] ^= 1;
    WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
    rig.Publish(newVersion);
    UpdateContext context;
    rig.Setup(context);
    ASSERT_EQ(CheckForUpdates(context), 1) << c.what;
    c.arrange(rig, context);
    EXPECT_EQ(ApplyDifferential(context), c.differential) << c.what;
    EXPECT_EQ(ApplyFullPackage(context), c.full) << c.what;
    EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), oldVersion) << c.what;
    EXPECT_EQ(rig.installed.List(), std::vector<std::string>{"ostrel.exe"}) << c.what;
    EXPECT_TRUE(rig.temp.List().empty()) << c.what;
  }
}

// Sets the declared (uncompressed) size of every item of a zip answer, in
// its local headers and central entries alike.
void DeclareItemSize(std::string& zip, uint32_t size) {
  const auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(size >> (8 * i));
  };
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) put(at + 22);
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) put(at + 24);
}

// Which answer the rig is about to hand over, by the server's log line.
bool AnswersWholeFile(const Rig& rig) { return rig.log.back() == "zip files ostrel64.exe"; }
bool AnswersRanges(const Rig& rig) { return rig.log.back().rfind("zip ranges", 0) == 0; }

// A signature of well-formed chunks describing `size` bytes.
std::vector<uint8_t> SignatureDescribing(uint64_t size) {
  DIFF::Signature signature;
  signature.params = DIFF::ChunkParams{4096, 1u << 20, 16u << 20, 0};
  for (uint64_t offset = 0; offset < size;) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size - offset, 16u << 20));
    signature.entries.push_back(DIFF::SignatureEntry{offset, length, {}});
    offset += length;
  }
  signature.fileSize = size;
  return DIFF::SerializeSignature(signature);
}

// Every bound on what a server makes the client spend ends the pass before
// the bytes are spent: the installed file stays, no temporary file is left,
// and the request after the one that crossed the bound is never made.
TEST(Operations, BoundsEndThePassBeforeSpending) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;  // after the check
    int32_t differential;
    int32_t full;
    const char* neverRequested;  // a request (AskedFor) the pass must not make
    const char* said;            // part of the diagnostics line the bound gives
  } cases[] = {
      {"signature describes a file above the ceiling",
       [](Rig& rig) { WriteBytes(rig.release.File("ostrel64.exe.sig"), SignatureDescribing(kMaxFileBytes + 1)); },
       kFail, kOk, "zip ranges", "larger than any update may bring"},
      {"signature describes 1 GB",
       [](Rig& rig) { WriteBytes(rig.release.File("ostrel64.exe.sig"), SignatureDescribing(1ull << 30)); },
       kFail, kOk, "zip ranges", "larger than any update may bring"},
      {"signature item declares more than any signature",
       [](Rig& rig) { WriteBytes(rig.release.File("ostrel64.exe.sig"), std::vector<uint8_t>(kMaxSignatureBytes + 1)); },
       kFail, kOk, "zip ranges", "larger than any accepted"},
      {"package item declares 4 GB",
       [](Rig& rig) {
         rig.tamper = [&rig](std::string& body) { if (AnswersWholeFile(rig)) DeclareItemSize(body, 0xFFFFFFF0u); };
       },
       kOk, kFail, nullptr, "larger than any update may bring"},
      {"package item declares one byte above the ceiling",
       [](Rig& rig) {
         rig.tamper = [&rig](std::string& body) {
           if (AnswersWholeFile(rig)) DeclareItemSize(body, static_cast<uint32_t>(kMaxFileBytes + 1));
         };
       },
       kOk, kFail, nullptr, "larger than any update may bring"},
      {"range answer longer than the ranges asked for",
       [](Rig& rig) {
         rig.tamper = [&rig](std::string& body) {
           if (AnswersRanges(rig)) body += std::string(kZipEndOverhead + 100000, 'x');
         };
       },
       kFail, kOk, nullptr, "longer than the request can return"},
      {"temporary folder too small for the new file",
       [](Rig& rig) { rig.freeTemp = 50000; }, kFail, kFail, nullptr, "no room"},
  };
  for (const Case& c : cases) {
    DiagnosticsLines said;
    Rig rig;
    const std::vector<uint8_t> oldVersion = RandomBytes(100000, 9);
    std::vector<uint8_t> newVersion = oldVersion;
    newVersion[70000] ^= 1;
    WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
    rig.Publish(newVersion);
    UpdateContext context;
    rig.Setup(context);
    ASSERT_EQ(CheckForUpdates(context), 1) << c.what;
    c.arrange(rig);
    rig.log.clear();
    rig.asked.clear();
    EXPECT_EQ(ApplyDifferential(context), c.differential) << c.what;
    if (c.neverRequested) {
      EXPECT_FALSE(rig.asked.empty()) << c.what;
      for (const std::string& request : rig.asked) EXPECT_NE(request, c.neverRequested) << c.what;
    }
    const std::vector<uint8_t> expected = c.differential == kOk ? newVersion : oldVersion;
    EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), expected) << c.what;
    EXPECT_TRUE(rig.temp.List().empty()) << c.what;
    if (c.differential == kOk) {
      // The differential method placed it; put the old one back for the
      // whole-file method.
      WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
      std::remove(rig.installed.File("ostrel.exe" + kOld).c_str());
    }
    EXPECT_EQ(ApplyFullPackage(context), c.full) << c.what;
    EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), c.full == kOk ? newVersion : oldVersion) << c.what;
    EXPECT_TRUE(rig.temp.List().empty()) << c.what;
    EXPECT_TRUE(said.Has(c.said)) << c.what << ": " << said.All();
  }
}

// The digest answer is bounded before it is parsed.
TEST(Operations, DigestAnswerLongerThanAFewKilobytesIsRefused) {
  Rig rig;
  WriteBytes(rig.installed.File("ostrel.exe"), RandomBytes(1000, 10));
  rig.Publish(RandomBytes(1000, 11));
  UpdateContext context;
  rig.Setup(context);
  struct Case {
    size_t padding;
    int32_t result;
  } cases[] = {{0, 1}, {kMaxDigestAnswerBytes - 200, 1}, {kMaxDigestAnswerBytes, kFail}, {50u << 20, kFail}};
  for (const Case& c : cases) {
    DiagnosticsLines said;
    rig.tamper = [&](std::string& body) { body.insert(body.find("<f1>"), c.padding, ' '); };
    EXPECT_EQ(CheckForUpdates(context), c.result) << c.padding;
    EXPECT_EQ(said.Has("longer than the request can return"), c.result == kFail) << c.padding;
  }
}

TEST(Operations, DifferentialFailureFallsBackToTheFullPackage) {
  Rig rig;
  const std::vector<uint8_t> oldVersion = RandomBytes(100000, 5);
  const std::vector<uint8_t> newVersion = RandomBytes(90000, 6);
  WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
  rig.Publish(newVersion);
  std::remove(rig.release.File("ostrel64.exe.sig").c_str());  // no signature file: 404
  UpdateContext context;
  rig.Setup(context);
  EXPECT_EQ(Pass(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), newVersion);
  EXPECT_EQ(rig.log.back(), "zip files ostrel64.exe");
}

// A publisher still writing the earlier signature format (a 32-byte header,
// LEB128 lengths, 8-byte hashes, chunks of 4 KiB on average): the client
// refuses the file rather than reading it as the current format, and the
// pass takes the full package.
TEST(Operations, EarlierSignatureFormatTakesTheFullPackage) {
  Rig rig;
  std::vector<uint8_t> oldVersion = RandomBytes(100000, 5);
  std::vector<uint8_t> newVersion = oldVersion;
  newVersion[50000] ^= 1;
  WriteBytes(rig.installed.File("ostrel.exe"), oldVersion);
  rig.Publish(newVersion);
  const DIFF::ChunkParams earlier{2048, 4096, 8192, 3};
  const std::vector<DIFF::Chunk> chunks = DIFF::ChunkBuffer(newVersion.data(), newVersion.size(), earlier);
  std::vector<uint8_t> file = {'O', 'S', 'I', 'G', 1, 0, 8, 3};
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(earlier.minSize, 4), put(earlier.avgSize, 4), put(earlier.maxSize, 4);
  put(newVersion.size(), 8), put(chunks.size(), 4);
  for (const DIFF::Chunk& chunk : chunks) {
    for (uint32_t length = chunk.length; length != 0; length >>= 7) put((length & 0x7F) | (length > 0x7F ? 0x80 : 0), 1);
    file.insert(file.end(), chunk.sha1, chunk.sha1 + 8);
  }
  WriteBytes(rig.release.File("ostrel64.exe.sig"), file);
  UpdateContext context;
  rig.Setup(context);
  DiagnosticsLines said;
  EXPECT_EQ(Pass(context), kOk);
  EXPECT_EQ(ReadBytes(rig.installed.File("ostrel.exe")), newVersion);
  EXPECT_EQ(rig.log.back(), "zip files ostrel64.exe");
  EXPECT_TRUE(said.Has("signature file is malformed")) << said.All();
}

TEST(Operations, CheckFailsWithoutTheFileAndStopsOnCancel) {
  Rig rig;
  WriteBytes(rig.installed.File("ostrel.exe"), RandomBytes(1000, 7));
  rig.Publish(RandomBytes(1000, 8));
  UpdateContext context;
  rig.Setup(context);
  rig.tamper = [](std::string& body) { body = "<hashes><f2>AB</f2></hashes>"; };
  EXPECT_EQ(CheckForUpdates(context), kFail);
  rig.tamper = nullptr;
  ASSERT_EQ(CheckForUpdates(context), 1);
  auto post = context.services.postForm;
  context.services.postForm = [post](UpdateContext& ctx, const std::u16string& url, const std::vector<FormField>& f,
                                     bool progress, std::vector<uint8_t>* out) {
    ctx.status = kAborted;  // Cancel pressed during the download
    return post(ctx, url, f, progress, out);
  };
  EXPECT_EQ(ApplyDifferential(context), kAborted);
  EXPECT_EQ(ApplyFullPackage(context), kAborted);
  context.services.progressAvailable = [] { return false; };
  EXPECT_EQ(ApplyDifferential(context), kNotImplemented);
  context.files.clear();
  EXPECT_EQ(CheckForUpdates(context), kInvalidArgument);
}

}  // namespace
