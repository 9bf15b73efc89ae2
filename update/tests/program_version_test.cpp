// Only a later version of the same program may replace the installed one.
#include <gtest/gtest.h>

#include "update/program_version.h"

namespace {

using update::IsLaterVersionOfSameProgram;
using update::ProgramVersion;

constexpr uint64_t Version(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(ProgramVersion, OnlyALaterVersionOfTheSameProgramReplacesIt) {
  const ProgramVersion running{Version(1, 2, 3, 4), u"Ostrel", u"ostrel.exe"};
  struct Case {
    const char* what;
    ProgramVersion candidate;
    bool accepted;
  } cases[] = {
      {"last number higher", {Version(1, 2, 3, 5), u"Ostrel", u"ostrel.exe"}, true},
      {"first number higher, others lower", {Version(2, 0, 0, 0), u"Ostrel", u"ostrel.exe"}, true},
      {"names in other letter case", {Version(1, 2, 4, 0), u"OSTREL", u"OSTREL.EXE"}, true},
      {"same version", {Version(1, 2, 3, 4), u"Ostrel", u"ostrel.exe"}, false},
      {"older version", {Version(1, 2, 3, 3), u"Ostrel", u"ostrel.exe"}, false},
      {"much older, higher low numbers", {Version(0, 65535, 65535, 65535), u"Ostrel", u"ostrel.exe"}, false},
      {"another program of the product", {Version(9, 0, 0, 0), u"Ostrel", u"ostrelcp.dll"}, false},
      {"another product", {Version(9, 0, 0, 0), u"Other", u"ostrel.exe"}, false},
      {"no product name", {Version(9, 0, 0, 0), u"", u"ostrel.exe"}, false},
      {"no original file name", {Version(9, 0, 0, 0), u"Ostrel", u""}, false},
      {"name with a suffix", {Version(9, 0, 0, 0), u"Ostrel", u"ostrel.exe2"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLaterVersionOfSameProgram(running, c.candidate), c.accepted) << c.what;
  }
  EXPECT_FALSE(IsLaterVersionOfSameProgram(ProgramVersion{}, ProgramVersion{Version(1, 0, 0, 0), u"", u""}))
      << "a running program without names accepts nothing";
}

TEST(ProgramVersion, OnlyTheCompanionOfTheSameReleaseIsInstalled) {
  const ProgramVersion manager{Version(1, 2, 3, 4), u"Ostrel", u"ostrel.exe"};
  struct Case {
    const char* what;
    ProgramVersion candidate;
    bool accepted;
  } cases[] = {
      {"same release", {Version(1, 2, 3, 4), u"Ostrel", u"ostrelsvc.exe"}, true},
      {"names in other letter case", {Version(1, 2, 3, 4), u"OSTREL", u"OstrelSvc.EXE"}, true},
      {"later release", {Version(1, 2, 3, 5), u"Ostrel", u"ostrelsvc.exe"}, false},
      {"earlier release", {Version(1, 2, 3, 3), u"Ostrel", u"ostrelsvc.exe"}, false},
      {"the manager itself", {Version(1, 2, 3, 4), u"Ostrel", u"ostrel.exe"}, false},
      {"another product", {Version(1, 2, 3, 4), u"Other", u"ostrelsvc.exe"}, false},
      {"no product name", {Version(1, 2, 3, 4), u"", u"ostrelsvc.exe"}, false},
      {"no original file name", {Version(1, 2, 3, 4), u"Ostrel", u""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::IsSameReleaseOf(manager, c.candidate, u"ostrelsvc.exe"), c.accepted) << c.what;
  }
  EXPECT_FALSE(update::IsSameReleaseOf(manager, manager, u""));
}

}  // namespace
