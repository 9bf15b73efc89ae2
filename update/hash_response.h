// Reading the update endpoint's answer to a digest request:
//   <anything><f1>40 hex digits</f1><f2>...</f2>...</anything>
// The digest of file n is the first text run of the root's child "f<n>".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace update {

// Parses `size` bytes of `text` and collects the digests of files 1 ..
// `fileCount` into `digests` (white space around a digest is dropped).
// Returns false when the text is not XML, a child is missing or a digest
// is not exactly 40 hexadecimal digits.
bool ParseHashResponse(const char* text, size_t size, size_t fileCount,
                       std::vector<std::string>* digests);

// True when the two digests are equal regardless of letter case.
bool DigestsMatch(const std::string& a, const std::string& b);

}  // namespace update
