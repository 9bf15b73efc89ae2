// The shared file seam: whole-file reads with their outcomes, replacement
// that leaves no temporaries behind, clean-up of an interrupted save's
// temporaries, and (Windows) the replace results that must not lose data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_replace.h"
#include "common/testing/scratch_files.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide.h"
#else
#include <sys/stat.h>
#endif

namespace {

using ostrel::ReadResult;
using ostrel::ReadWholeFile;
using ostrel::ReplaceFileContents;
using ostrel::ReplaceOptions;
using testsupport::ReadFileBytes;
using testsupport::ScratchFolder;
using testsupport::WriteFileBytes;

TEST(FileReplace, TemporaryNamesOfATarget) {
  struct Case {
    const char16_t* name;
    bool temporary;
  };
  for (const Case& c : {Case{u"users.xml.new", true}, Case{u"users.xml.0123abcd.new", true},
                        Case{u"users.xml", false}, Case{u"users.xml.lock", false},
                        Case{u"users.xml.0123ABCD.new", false},
                        Case{u"users.xml.0123abc.new", false},
                        Case{u"users.xml.0123abcde.new", false}, Case{u"users.xml.x.new", false},
                        Case{u"users.xml.0123abcg.new", false}, Case{u"users.xml.g123abcd.new", false},
                        Case{u"other.xml.new", false}, Case{u"users.xml.new.new", false}}) {
    EXPECT_EQ(ostrel::IsTemporaryOf(c.name, u"users.xml"), c.temporary)
        << testsupport::ToUtf8(c.name);
  }
}

TEST(FileReplace, ReadTellsItsOutcomes) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder.File(u"f"), std::string("ab\0c", 4)));
  ASSERT_TRUE(testsupport::CreateFolder(folder.File(u"dir")));
  struct Case {
    std::u16string path;
    size_t limit;
    ReadResult result;
    std::string bytes;
  };
  const Case cases[] = {
      {folder.File(u"f"), SIZE_MAX, ReadResult::Read, std::string("ab\0c", 4)},
      {folder.File(u"f"), 4, ReadResult::Read, std::string("ab\0c", 4)},
      {folder.File(u"f"), 3, ReadResult::TooLarge, ""},
      {folder.File(u"missing"), SIZE_MAX, ReadResult::Missing, ""},
      {folder.File(u"missing") + u"/f", SIZE_MAX, ReadResult::Missing, ""},
      {folder.File(u"dir"), SIZE_MAX, ReadResult::Failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::ToUtf8(c.path) + " limit " + std::to_string(c.limit));
    std::string out = "stale";
    EXPECT_EQ(ReadWholeFile(c.path, out, c.limit), c.result);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(FileReplace, WritesThePiecesAndLeavesNothingElse) {
  ScratchFolder folder;
  const std::u16string target = folder.File(u"t.xml");
  ASSERT_TRUE(ReplaceFileContents(target, {"new ", "file"}, ReplaceOptions()));
  EXPECT_EQ(ReadFileBytes(target), "new file");
  ASSERT_TRUE(ReplaceFileContents(target, {"second"}, ReplaceOptions()));
  EXPECT_EQ(ReadFileBytes(target), "second");
  EXPECT_EQ(folder.Names(), std::vector<std::u16string>{u"t.xml"});
}

TEST(FileReplace, FolderInTheTargetsPlaceFailsWithoutLeftovers) {
  ScratchFolder folder;
  ASSERT_TRUE(testsupport::CreateFolder(folder.File(u"t.xml")));
  EXPECT_FALSE(ReplaceFileContents(folder.File(u"t.xml"), {"x"}, ReplaceOptions()));
  EXPECT_FALSE(ReplaceFileContents(folder.File(u"no") + u"/t.xml", {"x"}, ReplaceOptions()));
  EXPECT_FALSE(ReplaceFileContents(u"", {"x"}, ReplaceOptions()));
  EXPECT_EQ(folder.Names(), std::vector<std::u16string>{u"t.xml"});
}

// Temporaries of an interrupted save go with the next successful save of
// the same target when the caller says no other save can be running.
TEST(FileReplace, StrayTemporariesGoOnlyWhenAsked) {
  ScratchFolder folder;
  const std::vector<std::u16string> strays = {u"t.xml.new", u"t.xml.0badf00d.new"};
  // "0badf00g": a temporary's shape with a letter that is not a hex digit.
  const std::vector<std::u16string> others = {u"t.xml.lock", u"t.xml.other.new", u"u.xml.new",
                                              u"t.xml.0badf00g.new"};
  for (const auto& name : strays) ASSERT_TRUE(WriteFileBytes(folder.File(name), "stray"));
  for (const auto& name : others) ASSERT_TRUE(WriteFileBytes(folder.File(name), "keep"));
  const std::u16string target = folder.File(u"t.xml");

  ASSERT_TRUE(ReplaceFileContents(target, {"1"}, ReplaceOptions()));
  EXPECT_EQ(folder.Names().size(), 1 + strays.size() + others.size());

  ReplaceOptions clean;
  clean.removeStrayTemporaries = true;
  ASSERT_TRUE(ReplaceFileContents(target, {"2"}, clean));
  std::vector<std::u16string> expected = others;
  expected.push_back(u"t.xml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Names(), expected);
  EXPECT_EQ(ReadFileBytes(target), "2");
}

#ifndef _WIN32
mode_t ModeOf(const std::u16string& path) {
  struct stat info;
  return ::stat(testsupport::ToUtf8(path).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(FileReplace, ModeIsTheGivenOneOrTheTargets) {
  ScratchFolder folder;
  const std::u16string target = folder.File(u"t");
  ReplaceOptions ownerOnly;
  ownerOnly.mode = 0600;
  ASSERT_TRUE(ReplaceFileContents(target, {"a"}, ownerOnly));
  EXPECT_EQ(ModeOf(target), 0600u);
  ASSERT_TRUE(ReplaceFileContents(target, {"b"}, ReplaceOptions()));
  EXPECT_EQ(ModeOf(target), 0600u);  // kept from the file it replaced
  ReplaceOptions shared;
  shared.mode = 0644;
  ASSERT_TRUE(ReplaceFileContents(target, {"c"}, shared));
  EXPECT_EQ(ModeOf(target), 0644u);
}
#endif

#if defined(_WIN32) && defined(OSTREL_TEST_SEAMS)
// Stand-ins for the system replace that leave the files as the system does
// when it reports these errors.
unsigned long TargetGone(const wchar_t* target, const wchar_t*) {
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the target was removed, the new file
  // is still under its temporary name.
  DeleteFileW(target);
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

unsigned long TargetMovedAside(const wchar_t* target, const wchar_t*) {
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the target sits under another name.
  MoveFileExW(target, (std::wstring(target) + L".moved-aside").c_str(), 0);
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

class ReplaceSeam {
 public:
  explicit ReplaceSeam(ostrel::ReplaceFileCall call) { ostrel::SetReplaceFileCallForTest(call); }
  ~ReplaceSeam() { ostrel::SetReplaceFileCallForTest(nullptr); }
};

TEST(FileReplace, NewFileMovesInWhenTheSystemLeftTheTargetsNameFree) {
  for (const auto call : {&TargetGone, &TargetMovedAside}) {
    ScratchFolder folder;
    const std::u16string target = folder.File(u"t.xml");
    ASSERT_TRUE(WriteFileBytes(target, "old"));
    {
      ReplaceSeam seam(call);
      EXPECT_TRUE(ReplaceFileContents(target, {"new"}, ReplaceOptions()));
    }
    EXPECT_EQ(ReadFileBytes(target), "new");
    if (call == &TargetMovedAside) {
      // Nothing was deleted: the old contents are where the system put them.
      EXPECT_EQ(ReadFileBytes(target + u".moved-aside"), "old");
      EXPECT_EQ(folder.Names().size(), 2u);
    } else {
      EXPECT_EQ(folder.Names(), std::vector<std::u16string>{u"t.xml"});
    }
  }
}

unsigned long TargetGoneAndFolderLocked(const wchar_t* target, const wchar_t* replacement) {
  // As TargetGone, but the new file cannot move in either: a folder took
  // the target's name.
  DeleteFileW(target);
  CreateDirectoryW(target, nullptr);
  (void)replacement;
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

TEST(FileReplace, NewFileIsKeptWhenItHoldsTheOnlyCopy) {
  ScratchFolder folder;
  const std::u16string target = folder.File(u"t.xml");
  ASSERT_TRUE(WriteFileBytes(target, "old"));
  {
    ReplaceSeam seam(&TargetGoneAndFolderLocked);
    EXPECT_FALSE(ReplaceFileContents(target, {"new"}, ReplaceOptions()));
  }
  // The temporary still holds the new contents.
  bool kept = false;
  for (const auto& name : folder.Names()) {
    if (ostrel::IsTemporaryOf(name, u"t.xml")) kept = ReadFileBytes(folder.File(name)) == "new";
  }
  EXPECT_TRUE(kept);
}
#endif

}  // namespace
