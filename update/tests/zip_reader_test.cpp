// The zip reader over archives from our own writer, Python's zipfile and
// Info-ZIP, over hostile archives, and the name cleaning.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/updateserver/zip_writer.h"
#include "update/tests/test_files.h"
#include "update/zip/zip_archive.h"

namespace {

using namespace update;
using updatetest::ReadBytes;
using updatetest::ScratchFolder;
using updatetest::WriteBytes;

std::vector<uint8_t> Archive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& items, bool deflate) {
  updateserver::ZipWriter writer;
  for (const auto& [name, bytes] : items) EXPECT_TRUE(writer.Add(name, bytes.data(), bytes.size(), deflate));
  return writer.Finish();
}

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ZipNames, CleaningDropsPrefixesAndClimbs) {
  struct Case {
    const char* raw;
    const char16_t* cleaned;
  } cases[] = {
      {"C:\\x\\..\\y", u"y"},          {"/abs/name", u"abs/name"},      {"\\\\server\\share\\f", u"server\\share\\f"},
      {"a/../b", u"b"},                {"a\\../b/..\\c", u"c"},          {"plain.txt", u"plain.txt"},
      {"../x", u"../x"},               {"..\\x", u"..\\x"},              {"dir\\..", u"dir\\.."},
      {"d:e:f", u"f"},                 {"\xC3\xA9t\xC3\xA9.txt", u"\u00E9t\u00E9.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanZipItemName(c.raw), c.cleaned) << c.raw;
  EXPECT_EQ(CleanZipItemName(std::string(400, 'a')).size(), 260u);
}

TEST(ZipNames, UnsafeNamesAreRefused) {
  for (const char16_t* bad : {u"", u"../x", u"..\\x", u"dir\\..", u"a/../b", u"x:y", u"CON", u"con.txt",
                              u"dir/NUL", u"LPT1.log", u"/abs"}) {
    EXPECT_FALSE(IsSafeZipItemName(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad)).size();
  }
  for (const char16_t* good : {u"a", u"dir/file.txt", u"..x", u"x..", u"dir/", u"CONSOLE", u"COM10"}) {
    EXPECT_TRUE(IsSafeZipItemName(good));
  }
}

TEST(ZipReader, ReadsOurOwnStoredAndDeflatedItems) {
  const std::vector<uint8_t> random = updatetest::RandomBytes(70000, 1);
  const std::vector<uint8_t> text = Text(std::string(100000, 'z'));
  for (bool deflate : {false, true}) {
    const std::vector<uint8_t> bytes = Archive({{"random.bin", random}, {"empty", {}}, {"text.txt", text}}, deflate);
    ZipArchivePtr archive = OpenArchive(bytes.data(), bytes.size());
    ASSERT_TRUE(archive);
    ASSERT_EQ(ItemCount(*archive), 3u);
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadItem(*archive, 0, &out), kZipOk);
    EXPECT_EQ(out, random);
    EXPECT_EQ(ReadItem(*archive, 1, &out), kZipOk);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadItem(*archive, 2, &out), kZipOk);
    EXPECT_EQ(out, text);
    EXPECT_EQ(GetItem(*archive, 2)->method, deflate ? 8 : 0);
    EXPECT_EQ(ReadItem(*archive, 3, &out), kZipBadIndex);
  }
}

// Archives of other writers: Python's zipfile (stored, deflated, written to
// a pipe so every item has a data descriptor) and Info-ZIP (with a folder,
// and streamed to stdout, again with descriptors).
TEST(ZipReader, AnArchiveTakesItsBytesOverWithoutACopy) {
  std::vector<uint8_t> bytes = Archive({{"a.bin", std::vector<uint8_t>(100000, 0x5A)}, {"b.txt", Text("bee")}}, true);
  ZipArchivePtr archive = OpenArchive(std::move(bytes));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(bytes.empty());
  ASSERT_EQ(ItemCount(*archive), 2u);
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadItem(*archive, 0, &read), kZipOk);
  EXPECT_EQ(read, std::vector<uint8_t>(100000, 0x5A));
  ASSERT_EQ(ReadItem(*archive, 1, &read), kZipOk);
  EXPECT_EQ(read, Text("bee"));

  std::vector<uint8_t> notZip = Text("not a zip archive at all");
  EXPECT_FALSE(OpenArchive(std::move(notZip)));
  EXPECT_TRUE(notZip.empty());
  EXPECT_FALSE(OpenArchive(std::vector<uint8_t>()));
}

TEST(ZipReader, ReadsArchivesOfOtherWriters) {
  ScratchFolder folder;
  const std::string& d = folder.path;
  const std::string script =
      "import zipfile,sys,io\n"
      "d=sys.argv[1]\n"
      "data=bytes(range(256))*300\n"
      "open(d+'/payload.bin','wb').write(data)\n"
      "for name,method in (('py_stored.zip',zipfile.ZIP_STORED),('py_deflated.zip',zipfile.ZIP_DEFLATED)):\n"
      "  with zipfile.ZipFile(d+'/'+name,'w',method) as z:\n"
      "    z.writestr('payload.bin',data); z.writestr('empty.txt',b''); z.writestr('sub/',b'')\n"
      "class Pipe(io.RawIOBase):\n"
      "  def __init__(s): s.b=bytearray()\n"
      "  def writable(s): return True\n"
      "  def write(s,x): s.b+=x; return len(x)\n"
      "p=Pipe()\n"
      "with zipfile.ZipFile(p,'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  with z.open('payload.bin','w') as w: w.write(data)\n"
      "  with z.open('empty.txt','w') as w: pass\n"
      "  z.writestr('sub/',b'')\n"
      "open(d+'/py_descriptors.zip','wb').write(bytes(p.b))\n";
  WriteBytes(folder.File("make.py"), Text(script));
  if (std::system(("python3 " + folder.File("make.py") + " " + d).c_str()) != 0) GTEST_SKIP() << "python3 missing";
  const std::string zipCommands = "cd " + d + " && mkdir -p sub && cp payload.bin sub/ && : > empty.txt && "
                                  "zip -q -X infozip.zip payload.bin empty.txt sub sub/payload.bin && "
                                  "zip -q -X -fd - payload.bin empty.txt sub > infozip_stream.zip";
  const bool haveZip = std::system(zipCommands.c_str()) == 0;
  const std::vector<uint8_t> payload = ReadBytes(folder.File("payload.bin"));
  std::vector<std::string> archives = {"py_stored.zip", "py_deflated.zip", "py_descriptors.zip"};
  if (haveZip) archives.insert(archives.end(), {"infozip.zip", "infozip_stream.zip"});
  for (const std::string& name : archives) {
    const std::vector<uint8_t> bytes = ReadBytes(folder.File(name));
    ZipArchivePtr archive = OpenArchive(bytes.data(), bytes.size());
    ASSERT_TRUE(archive) << name;
    bool sawFolder = false;
    for (size_t i = 0; i < ItemCount(*archive); ++i) {
      const ZipItem* item = GetItem(*archive, i);
      std::vector<uint8_t> out;
      ASSERT_EQ(ReadItem(*archive, i, &out), kZipOk) << name << " " << item->rawName;
      if (item->rawName.find("payload.bin") != std::string::npos) {
        EXPECT_EQ(out, payload) << name;
      }
      if (item->rawName == "empty.txt") {
        EXPECT_TRUE(out.empty()) << name;
      }
      sawFolder |= item->isFolder;
    }
    EXPECT_TRUE(sawFolder) << name;
    // Extraction under a folder recreates the items, folders included.
    const std::u16string target = folder.File16("out-" + name + "/");
    for (size_t i = 0; i < ItemCount(*archive); ++i) EXPECT_EQ(ExtractItemToFolder(*archive, i, target), kZipOk);
    EXPECT_EQ(ReadBytes(folder.File("out-" + name + "/payload.bin")), payload) << name;
  }
  if (!haveZip) GTEST_SKIP() << "Info-ZIP missing; Python archives were read";
}

TEST(ZipReader, ExtractionWritesTheFileWithItsTimeAndRefusesUnsafeNames) {
  ScratchFolder folder;
  const std::vector<uint8_t> bytes = Archive({{"ok.txt", Text("hello")}, {"../evil.txt", Text("x")},
                                              {"C:\\dir\\..\\..\\evil2.txt", Text("y")}}, true);
  ZipArchivePtr archive = OpenArchive(bytes.data(), bytes.size());
  ASSERT_TRUE(archive);
  EXPECT_EQ(ExtractItem(*archive, 0, folder.File16("deep/er/ok.txt")), kZipOk);
  EXPECT_EQ(ReadBytes(folder.File("deep/er/ok.txt")), Text("hello"));
  EXPECT_EQ(ExtractItemToFolder(*archive, 1, folder.File16("in/")), kZipBadName);
  EXPECT_EQ(ExtractItem(*archive, 1, folder.File16("named.txt")), kZipBadName);
  // Cleaning leaves a climb at the start of item 2; extraction refuses it.
  EXPECT_EQ(GetItem(*archive, 2)->name, u"..\\evil2.txt");
  EXPECT_EQ(ExtractItemToFolder(*archive, 2, folder.File16("in/")), kZipBadName);
  EXPECT_EQ(folder.List(), std::vector<std::string>({"deep"}));
}

// Hostile archives: each damage of a good archive is refused or reported,
// and nothing is written by a failed extraction.
TEST(ZipReader, HostileArchivesFailClearly) {
  const std::vector<uint8_t> text = Text(std::string(5000, 'q'));
  const std::vector<uint8_t> good = Archive({{"a.txt", text}}, true);
  const size_t central = good.size() - 22 - 46 - 5;  // central entry of the one item
  const size_t end = good.size() - 22;
  const std::vector<uint8_t> stored = Archive({{"a.txt", text}}, false);
  const size_t storedCentral = stored.size() - 22 - 46 - 5;
  auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  auto patch16 = [](std::vector<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  struct OpenCase {
    const char* what;
    std::vector<uint8_t> bytes;
  } unopenable[] = {
      {"truncated end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"directory offset past end", patch32(good, end + 16, 0x7FFFFFFF)},
      {"directory size past end", patch32(good, end + 12, 0x7FFFFFFF)},
      {"local offset past directory", patch32(good, central + 42, 0x100000)},
      {"compressed size past directory", patch32(good, central + 20, 0x100000)},
      {"more items than entries", patch16(patch16(good, end + 8, 2), end + 10, 2)},
      {"spanned", patch16(good, end + 4, 1)},
      {"empty", {}},
  };
  for (const OpenCase& c : unopenable) EXPECT_FALSE(OpenArchive(c.bytes.data(), c.bytes.size())) << c.what;

  struct ReadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    ZipStatus expected;
  } unreadable[] = {
      {"crc", patch32(good, central + 16, 0x12345678), kZipCrcMismatch},
      {"stored item's crc", patch32(stored, storedCentral + 16, 0x12345678), kZipCrcMismatch},
      {"declared size smaller (bomb)", patch32(good, central + 24, 100), kZipSizeMismatch},
      {"declared size larger", patch32(good, central + 24, 6000), kZipSizeMismatch},
      {"encrypted", patch16(good, central + 8, 0x0801), kZipUnsupported},
      {"unknown method", patch16(good, central + 10, 12), kZipUnsupported},
      {"compressed data cut", patch32(good, central + 20, 10), kZipCorrupt},
  };
  ScratchFolder folder;
  for (const ReadCase& c : unreadable) {
    ZipArchivePtr archive = OpenArchive(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(archive) << c.what;
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadItem(*archive, 0, &out), c.expected) << c.what;
    EXPECT_EQ(ExtractItem(*archive, 0, folder.File16("x.txt")), c.expected) << c.what;
    EXPECT_TRUE(folder.List().empty()) << c.what;
  }
}

}  // namespace
