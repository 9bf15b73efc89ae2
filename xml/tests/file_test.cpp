// Saving and loading files: byte-order marks, encodings, and saves that
// never damage the file they replace.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/testing/scratch_files.h"
#include "xml/marklet.h"
#include "xml/tests/dump.h"
#include "xml/tests/test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace Marklet {
namespace {

using testing::Dump;
using testing::kDefaultDeclaration;
using testsupport::ToUtf16;

// A fresh scratch folder per test.
class FileTest : public ::testing::Test {
 protected:
  // Checks how XMLDocument writes and reads files: the byte-order mark and encoding chosen on
  // save, which marks and encodings load back to the same tree, and the status codes and
  // LoadDetails a failed or partial load reports. It also checks that a save replaces a file
  // without leaving extras or losing its permissions. Each test gets a fresh scratch folder.
  // PathOf gives the UTF-8 path passed to Save, and Path16 the UTF-16 path passed to Load and the
  // loading constructor. WriteBytes and ReadBytes move raw bytes, so tests compare exact file
  // contents, and FileCount exposes any leftover file.
  std::string PathOf(const std::string& name) const { return folder.File8(name); }
  std::u16string Path16(const std::string& name) const { return folder.File(ToUtf16(name)); }

  void WriteBytes(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(testsupport::WriteFileBytes(Path16(name), bytes));
  }
  std::string ReadBytes(const std::string& name) const {
    return testsupport::ReadFileBytes(Path16(name));
  }
  size_t FileCount() const { return folder.Names().size(); }

  testsupport::ScratchFolder folder;
};

using testsupport::Utf16LeBytes;

// A sample with a declaration, CR LF line breaks, an attribute holding backslashes and '#', and
// attribute values beyond ASCII.
const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<root hid=\"\\\\?\\hid#1\">\r\n\t<users>\r\n"
    "\t\t<u d=\"D\xC3\xA9\" u=\"\xE6\x97\xA5\xE6\x9C\xAC\" p=\"QUJD\"/>\r\n"
    "\t</users>\r\n</root>\r\n";

TEST_F(FileTest, NewDocumentSavesAsUtf8WithMark) {
  XMLDocument doc;
  ASSERT_EQ(doc.Save(PathOf("new.xml").c_str()), 0);
  // The expected file is the UTF-8 mark, then the default declaration, then the empty root "e". A
  // single entry in the folder means nothing else was left behind.
  EXPECT_EQ(ReadBytes("new.xml"), "\xEF\xBB\xBF" + kDefaultDeclaration + "<e />");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(FileTest, Utf16HeaderSavesLittleEndianWithMarkAndLoadsBack) {
  XMLDocument doc(kSample, sizeof kSample - 1);
  doc.GetHeader().encoding.SetValue("UTF-16");
  ASSERT_EQ(doc.Save(PathOf("wide.xml").c_str()), 0);
  const std::string text = doc.Serialize();
  // The file is the FF FE mark followed by the little-endian units of exactly the text Serialize
  // returns.
  EXPECT_EQ(ReadBytes("wide.xml"), "\xFF\xFE" + Utf16LeBytes(text));

  XMLDocument back(Path16("wide.xml"));
  EXPECT_EQ(back.GetHeader().encoding.GetValue(), "UTF-16");
  EXPECT_EQ(back.Serialize(), text);
}

// Only "UTF-16" exactly is written as UTF-16; everything else goes out as
// UTF-8, and the declaration then says so (a file whose declaration names
// another encoding than the one written is rejected by other readers).
TEST_F(FileTest, DeclarationNamesTheEncodingWritten) {
  struct Case {
    const char* header;
    const char* written;
  };
  // Every other name is declared as "UTF-8", except "utf-8", which is written back exactly as
  // given.
  for (const Case& c : {Case{"utf-16", "UTF-8"}, Case{"UTF-16LE", "UTF-8"},
                        Case{"ISO-8859-1", "UTF-8"}, Case{"UTF-8", "UTF-8"},
                        Case{"utf-8", "utf-8"}}) {
    SCOPED_TRACE(c.header);
    XMLDocument doc;
    doc.GetHeader().encoding.SetValue(c.header);
    ASSERT_EQ(doc.Save(PathOf("enc.xml").c_str()), 0);
    EXPECT_EQ(ReadBytes("enc.xml"), std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"") +
                                        c.written + "\" standalone=\"yes\" ?>\r\n<e />");
    EXPECT_EQ(doc.GetHeader().encoding.GetValue(), c.header);  // the document is not changed
  }
}

// Loading says why it failed on the diagnostics channel: the parse status,
// or the read that failed; a missing file is no failure.
TEST_F(FileTest, LoadFailuresAreReported) {
  struct Lines {
    // Adapts the sink's function-plus-context form: the context is the vector that collects each
    // reported line.
    static void Collect(const char* line, void* self) {
      static_cast<std::vector<std::string>*>(self)->push_back(line);
    }
  };
  std::vector<std::string> lines;
  ostrel::SetDiagnosticsSink(&Lines::Collect, &lines);
  WriteBytes("bad.xml", "<r a==\"1\"/>");
  XMLDocument doc;
  EXPECT_EQ(doc.Load(Path16("bad.xml").c_str()), -3);
  EXPECT_EQ(doc.Load(Path16("missing.xml").c_str()), -1);
  ASSERT_TRUE(testsupport::CreateFolder(Path16("dir")));
  EXPECT_EQ(doc.Load(Path16("dir").c_str()), -1);
  // The sink is removed before the test ends, because it points at the local vector.
  ostrel::SetDiagnosticsSink(nullptr, nullptr);
  // Two lines, not three: the parse failure and the read of a folder are reported, while the
  // missing file is not, though it still returns -1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Parse failed, code -3"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ReadWholeFile"), std::string::npos) << lines[1];
}

TEST_F(FileTest, LoadTellsMissingDamagedAndOversizedFilesApart) {
  WriteBytes("whole.xml", kSample);
  WriteBytes("cut.xml", std::string(kSample, sizeof kSample / 2));
  using Read = ostrel::ReadResult;
  struct Case {
    const char* name;
    size_t limit;
    int status;
    Read read;
    bool rootClosed;
  };
  // sizeof kSample counts the terminating zero, so the file holds sizeof kSample - 1 bytes, and a
  // limit of sizeof kSample - 2 is one byte short, giving TooLarge. The cut file still loads with
  // status 0, but its root is never closed.
  for (const Case& c : {Case{"whole.xml", SIZE_MAX, 0, Read::Read, true},
                        Case{"cut.xml", SIZE_MAX, 0, Read::Read, false},
                        Case{"whole.xml", sizeof kSample - 2, -1, Read::TooLarge, false},
                        Case{"missing.xml", SIZE_MAX, -1, Read::Missing, false}}) {
    SCOPED_TRACE(c.name);
    XMLDocument doc;
    XMLDocument::LoadDetails details;
    EXPECT_EQ(doc.Load(Path16(c.name).c_str(), c.limit, &details), c.status);
    EXPECT_EQ(details.read, c.read);
    EXPECT_EQ(doc.RootClosed(), c.rootClosed);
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
    // The remembered file name is the UTF-8 form of the path.
    EXPECT_EQ(doc.GetFileName(), PathOf(name));
  }
}

TEST_F(FileTest, BigEndianMarkIsReadAsBytesUpToTheFirstZero) {
  WriteBytes("be.xml", std::string("\xFE\xFF<r a=\"1\"/>\0<x/>", 16));
  XMLDocument doc(Path16("be.xml"));
  // An FE FF mark is not taken as UTF-16: its two bytes become the start of the root name, and
  // reading stops at the zero byte, so "<x/>" is never seen.
  EXPECT_EQ(Dump(doc.GetRootElement()), "\xFE\xFFr @a=1");
}

TEST_F(FileTest, ZeroUnitEndsUtf16Text) {
  WriteBytes("z16.xml", "\xFF\xFE" + Utf16LeBytes(std::string("<r a=\"1\"/>\0<x/>", 15)));
  XMLDocument doc(Path16("z16.xml"));
  // A zero unit ends UTF-16 text just as a zero byte ends 8-bit text.
  EXPECT_EQ(Dump(doc.GetRootElement()), "r @a=1");
}

// The details tell a file with no text apart from one whose text a zero cut
// short, at its start or further on, in each encoding.
TEST_F(FileTest, LoadTellsWhetherAZeroCutTheText) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t textLength;
    bool cutAtZero;
  };
  // A zero in first place gives length 0 with cutAtZero true, unlike an empty file or one holding
  // only a UTF-8 mark. "be.xml" has no mark, so its leading zero byte ends the text.
  const Case cases[] = {
      {"empty.xml", "", 0, false},
      {"mark.xml", "\xEF\xBB\xBF", 0, false},
      {"whole.xml", "<r/>", 4, false},
      {"lead.xml", std::string("\0<r/>", 5), 0, true},
      {"be.xml", std::string("\0<\0r\0/\0>", 8), 0, true},
      {"mid.xml", std::string("<r/>\0<x/>", 9), 4, true},
      {"lead16.xml", "\xFF\xFE" + Utf16LeBytes(std::string("\0<r/>", 5)), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    XMLDocument doc;
    XMLDocument::LoadDetails details;
    doc.Load(Path16(c.name).c_str(), SIZE_MAX, &details);
    EXPECT_EQ(details.textLength, c.textLength);
    EXPECT_EQ(details.cutAtZero, c.cutAtZero);
  }
}

TEST_F(FileTest, EmptyAndMissingFilesGiveTheEmptyDocument) {
  WriteBytes("empty.xml", "");
  XMLDocument empty;
  EXPECT_EQ(empty.Load(Path16("empty.xml").c_str()), 0);
  EXPECT_EQ(empty.Serialize(), kDefaultDeclaration + "<e />");

  XMLDocument missing;
  // The root is renamed first to show that a failed load resets the document to the default
  // instead of keeping what it had.
  missing.GetRootElement().SetName("old");
  EXPECT_EQ(missing.Load(Path16("missing.xml").c_str()), -1);
  EXPECT_EQ(missing.Serialize(), kDefaultDeclaration + "<e />");
  // The name is kept even though the load failed.
  EXPECT_EQ(missing.GetFileName(), PathOf("missing.xml"));
}

TEST_F(FileTest, SaveWithoutNameWritesTheLoadedFile) {
  WriteBytes("users.xml", kSample);
  XMLDocument doc(Path16("users.xml"));
  doc.GetRootElement().FindElement("users")->FindElement("u")->FindVariable("d")->SetValue("X");
  // Save with no name writes back to the loaded file, and the folder still holds only one file
  // afterwards.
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
  XMLDocument back(Path16(name));
  EXPECT_EQ(back.Serialize(), doc.Serialize());
  EXPECT_EQ(back.GetFileName(), PathOf(name));
}

TEST_F(FileTest, TargetThatCannotBeReplacedFailsCleanly) {
  // A folder with a file inside stands where the document should go, so the save cannot replace
  // it.
  ASSERT_TRUE(testsupport::CreateFolder(Path16("dir.xml")));
  ASSERT_TRUE(testsupport::WriteFileBytes(Path16("dir.xml") + u"/inside", "x"));
  XMLDocument doc;
  EXPECT_EQ(doc.Save(PathOf("dir.xml").c_str()), -3);
  // The folder and its contents survive the failed save, and no other file appears in the scratch
  // folder.
  EXPECT_EQ(testsupport::ReadFileBytes(Path16("dir.xml") + u"/inside"), "x");
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_EQ(doc.Save(PathOf("no/such/folder.xml").c_str()), -3);
  EXPECT_EQ(doc.Save(""), -3);
  XMLDocument unnamed;
  // A document that was never loaded or saved has no name, so Save() also returns -3.
  EXPECT_EQ(unnamed.Save(), -3);
}

#ifndef _WIN32
TEST_F(FileTest, ReplacementKeepsThePermissionsOfTheOldFile) {
  WriteBytes("mode.xml", "old");
  ASSERT_EQ(::chmod(PathOf("mode.xml").c_str(), 0600), 0);
  XMLDocument doc;
  ASSERT_EQ(doc.Save(PathOf("mode.xml").c_str()), 0);
  struct stat info;
  ASSERT_EQ(::stat(PathOf("mode.xml").c_str(), &info), 0);
  // The mask keeps the permission bits plus the setuid, setgid and sticky bits, so only an exact
  // 0600 passes.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace Marklet
