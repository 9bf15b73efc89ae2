// Whole-file reading and crash-safe whole-file replacement, one
// implementation per operating system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/marklet.h"

namespace Marklet {

// Reads the whole file at `path` into `out`. Returns false when the file
// cannot be opened or read (out is then empty).
bool ReadWholeFile(const std::u16string& path, std::string& out);

// Writes `pieces`, in order, to a new file in the folder of `path`,
// flushes it to the disk and then puts it in the place of `path`. On any
// failure the new file is removed, `path` is left as it was, and the
// result is -3; on success 0.
int ReplaceFileContents(const std::u16string& path, const std::vector<std::string_view>& pieces,
                        const SaveOptions& options);

}  // namespace Marklet
