#include "update/program_version.h"

namespace update {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsLaterVersionOfSameProgram(const ProgramVersion& running, const ProgramVersion& candidate) {
  return candidate.fileVersion > running.fileVersion && SameName(running.productName, candidate.productName) &&
         SameName(running.originalFileName, candidate.originalFileName);
}

bool IsSameReleaseOf(const ProgramVersion& running, const ProgramVersion& candidate,
                     const std::u16string& originalFileName) {
  return candidate.fileVersion == running.fileVersion && SameName(running.productName, candidate.productName) &&
         SameName(originalFileName, candidate.originalFileName);
}

}  // namespace update
