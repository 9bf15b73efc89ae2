// Which program a file is and which version, as its version resource says,
// and the rule that keeps an update from going back: a replacement must be
// a later version of the same program.
#pragma once

#include <cstdint>
#include <string>

namespace update {

struct ProgramVersion {
  uint64_t fileVersion = 0;  // four 16-bit numbers, the most significant first
  std::u16string productName;
  std::u16string originalFileName;
};

// True when `candidate` may replace `running`: a higher file version, the
// same product name and the same original file name (ASCII letters compared
// without case). Empty names never match.
bool IsLaterVersionOfSameProgram(const ProgramVersion& running, const ProgramVersion& candidate);

// True when `candidate` is the program named `originalFileName` from the
// same release as `running`: the same file version and product name, and
// that original file name (ASCII letters compared without case). Empty
// names never match.
bool IsSameReleaseOf(const ProgramVersion& running, const ProgramVersion& candidate,
                     const std::u16string& originalFileName);

// Reads the version resource of the program file at `path` (Windows only;
// the file's first language). False when it has none or lacks a name.
bool ReadProgramVersion(const std::u16string& path, ProgramVersion* version);

// The same from the version resource of the image the process runs (its
// executable as mapped at start, whatever lies at its path now; Windows
// only).
bool ReadRunningProgramVersion(ProgramVersion* version);

}  // namespace update
