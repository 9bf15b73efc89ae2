// Saving and loading files: byte-order marks, encodings, and saves that
// never damage the file they replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "xml/marklet.h"
#include "xml/tests/dump.h"
#include "xml/tests/test_util.h"
#include "xml/utf_convert.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace Marklet {
namespace {

namespace fs = std::filesystem;
using testing::Dump;
using testing::kDefaultDeclaration;

// A fresh folder per test under the build tree.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::string(OSTREL_BINARY_DIR) + "/xml-test-files/" + info->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  std::string PathOf(const std::string& name) const { return folder + "/" + name; }
  std::u16string Path16(const std::string& name) const { return Utf8ToUtf16(PathOf(name)); }

  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string ReadBytes(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  size_t FileCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  std::string folder;
};

std::string Utf16LeBytes(const std::string& utf8) {
  std::string bytes;
  for (char16_t unit : Utf8ToUtf16(utf8)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<root hid=\"\\\\?\\hid#1\">\r\n\t<users>\r\n"
    "\t\t<u d=\"D\xC3\xA9\" u=\"\xE6\x97\xA5\xE6\x9C\xAC\" p=\"QUJD\"/>\r\n"
    "\t</users>\r\n</root>\r\n";

TEST_F(FileTest, NewDocumentSavesAsUtf8WithMark) {
  XMLDocument doc;
  ASSERT_EQ(doc.Save(PathOf("new.xml").c_str()), 0);
  EXPECT_EQ(ReadBytes("new.xml"), "\xEF\xBB\xBF" + kDefaultDeclaration + "<e />");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(FileTest, Utf16HeaderSavesLittleEndianWithMarkAndLoadsBack) {
  XMLDocument doc(kSample, sizeof kSample - 1);
  doc.GetHeader().encoding.SetValue("UTF-16");
  ASSERT_EQ(doc.Save(PathOf("wide.xml").c_str()), 0);
  const std::string text = doc.Serialize();
  EXPECT_EQ(ReadBytes("wide.xml"), "\xFF\xFE" + Utf16LeBytes(text));

  XMLDocument back(Path16("wide.xml"));
  EXPECT_EQ(back.GetHeader().encoding.GetValue(), "UTF-16");
  EXPECT_EQ(back.Serialize(), text);
}

TEST_F(FileTest, EncodingNameIsMatchedExactly) {
  for (const char* encoding : {"utf-16", "UTF-16LE", "UTF-8"}) {
    SCOPED_TRACE(encoding);
    XMLDocument doc;
    doc.GetHeader().encoding.SetValue(encoding);
    ASSERT_EQ(doc.Save(PathOf("enc.xml").c_str()), 0);
    EXPECT_EQ(ReadBytes("enc.xml").substr(0, 3), "\xEF\xBB\xBF");
  }
}

TEST_F(FileTest, EveryMarkGivesTheSameDocument) {
  const std::string text(kSample);
  WriteBytes("plain.xml", text);
  WriteBytes("utf8.xml", "\xEF\xBB\xBF" + text);
  WriteBytes("utf16.xml", "\xFF\xFE" + Utf16LeBytes(text));
  XMLDocument plain(Path16("plain.xml"));
  const std::string expected = Dump(plain.GetRootElement());
  EXPECT_EQ(expected, "root @hid=\\\\?\\hid#1{users{u @d=D\xC3\xA9 @u=\xE6\x97\xA5\xE6\x9C\xAC @p=QUJD}}");
  for (const char* name : {"utf8.xml", "utf16.xml"}) {
    SCOPED_TRACE(name);
    XMLDocument doc;
    EXPECT_EQ(doc.Load(Path16(name).c_str()), 0);
    EXPECT_EQ(Dump(doc.GetRootElement()), expected);
    EXPECT_EQ(doc.Serialize(), plain.Serialize());
    EXPECT_EQ(doc.GetFileName(), PathOf(name));
  }
}

TEST_F(FileTest, BigEndianMarkIsReadAsBytesUpToTheFirstZero) {
  WriteBytes("be.xml", std::string("\xFE\xFF<r a=\"1\"/>\0<x/>", 16));
  XMLDocument doc(Path16("be.xml"));
  EXPECT_EQ(Dump(doc.GetRootElement()), "\xFE\xFFr @a=1");
}

TEST_F(FileTest, ZeroUnitEndsUtf16Text) {
  WriteBytes("z16.xml", "\xFF\xFE" + Utf16LeBytes(std::string("<r a=\"1\"/>\0<x/>", 15)));
  XMLDocument doc(Path16("z16.xml"));
  EXPECT_EQ(Dump(doc.GetRootElement()), "r @a=1");
}

TEST_F(FileTest, EmptyAndMissingFilesGiveTheEmptyDocument) {
  WriteBytes("empty.xml", "");
  XMLDocument empty;
  EXPECT_EQ(empty.Load(Path16("empty.xml").c_str()), 0);
  EXPECT_EQ(empty.Serialize(), kDefaultDeclaration + "<e />");

  XMLDocument missing;
  missing.GetRootElement().SetName("old");
  EXPECT_EQ(missing.Load(Path16("missing.xml").c_str()), -1);
  EXPECT_EQ(missing.Serialize(), kDefaultDeclaration + "<e />");
  EXPECT_EQ(missing.GetFileName(), PathOf("missing.xml"));
}

TEST_F(FileTest, SaveWithoutNameWritesTheLoadedFile) {
  WriteBytes("users.xml", kSample);
  XMLDocument doc(Path16("users.xml"));
  doc.GetRootElement().FindElement("users")->FindElement("u")->FindVariable("d")->SetValue("X");
  ASSERT_EQ(doc.Save(), 0);
  XMLDocument back(Path16("users.xml"));
  EXPECT_EQ(back.GetRootElement().FindElement("users")->FindElement("u")->FindVariable("d")->GetValue(),
            "X");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(FileTest, NonAsciiFileName) {
  const std::string name = "us\xC3\xA9rs \xE6\x97\xA5.xml";
  XMLDocument doc(kSample, sizeof kSample - 1);
  ASSERT_EQ(doc.Save(PathOf(name).c_str()), 0);
  XMLDocument back(Utf8ToUtf16(PathOf(name)));
  EXPECT_EQ(back.Serialize(), doc.Serialize());
  EXPECT_EQ(back.GetFileName(), PathOf(name));
}

TEST_F(FileTest, FailedSaveLeavesTheOldFileAndNoLeftovers) {
  WriteBytes("keep.xml", "old contents");
  XMLDocument doc;
  SaveOptions refuse;
  std::u16string seen;
  refuse.beforeReplace = [&](const std::u16string& newFile) {
    seen = newFile;
    return false;
  };
  EXPECT_EQ(doc.Save(PathOf("keep.xml").c_str(), refuse), -3);
  EXPECT_EQ(ReadBytes("keep.xml"), "old contents");
  EXPECT_EQ(FileCount(), 1u);
  // The new file was complete and beside the target when it was offered.
  EXPECT_EQ(Utf16ToUtf8(seen).rfind(folder + "/keep.xml", 0), 0u);
}

TEST_F(FileTest, NewFileIsCompleteWhenOfferedForReplacement) {
  XMLDocument doc;
  SaveOptions inspect;
  std::string contents;
  inspect.beforeReplace = [&](const std::u16string& newFile) {
    XMLDocument peek;
    EXPECT_EQ(peek.Load(newFile.c_str()), 0);
    contents = peek.Serialize();
    return true;
  };
  ASSERT_EQ(doc.Save(PathOf("offered.xml").c_str(), inspect), 0);
  EXPECT_EQ(contents, doc.Serialize());
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(FileTest, TargetThatCannotBeReplacedFailsCleanly) {
  fs::create_directories(PathOf("dir.xml"));
  WriteBytes("dir.xml/inside", "x");
  XMLDocument doc;
  EXPECT_EQ(doc.Save(PathOf("dir.xml").c_str()), -3);
  EXPECT_EQ(ReadBytes("dir.xml/inside"), "x");
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_EQ(doc.Save(PathOf("no/such/folder.xml").c_str()), -3);
  EXPECT_EQ(doc.Save(""), -3);
  XMLDocument unnamed;
  EXPECT_EQ(unnamed.Save(), -3);
}

TEST_F(FileTest, ReplacementWithTheNewFilesOwnSettings) {
  WriteBytes("own.xml", "old");
  XMLDocument doc;
  SaveOptions own;
  own.keepTargetSecurity = false;
  ASSERT_EQ(doc.Save(PathOf("own.xml").c_str(), own), 0);
  EXPECT_EQ(ReadBytes("own.xml"), "\xEF\xBB\xBF" + kDefaultDeclaration + "<e />");
  EXPECT_EQ(FileCount(), 1u);
}

#ifndef _WIN32
TEST_F(FileTest, ReplacementKeepsThePermissionsOfTheOldFile) {
  WriteBytes("mode.xml", "old");
  ASSERT_EQ(::chmod(PathOf("mode.xml").c_str(), 0600), 0);
  XMLDocument doc;
  ASSERT_EQ(doc.Save(PathOf("mode.xml").c_str()), 0);
  struct stat info;
  ASSERT_EQ(::stat(PathOf("mode.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace Marklet
