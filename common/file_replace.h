// The file seam shared by every subsystem: reading a whole file, and
// replacing a file's contents so that a crash or a failure never leaves a
// mix of old and new (one implementation per OS: file_replace_win.cpp,
// file_replace_linux.cpp). Failures are reported on the diagnostics channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class ReadResult {
  Read,      // the whole file is in `out`
  Missing,   // no file of that name (or its folder is missing)
  TooLarge,  // longer than the limit; nothing was read
  Failed,    // it exists but could not be opened or read (a folder, no rights, ...)
};

// Reads the whole file at `path` (UTF-16) into `out`, which is emptied first
// and stays empty on every result but Read. Files longer than `maxBytes` are
// refused. Other processes may replace the file while it is read; the read
// then sees the old contents.
ReadResult ReadWholeFile(const std::u16string& path, std::string& out,
                         size_t maxBytes = SIZE_MAX) noexcept;

// How ReplaceFileContents sets up the new file.
struct ReplaceOptions {
  // Windows: a self-relative security descriptor given to the temporary file
  // as it is created, so the contents never sit in a file with the folder's
  // default rights, and kept across the replace. Null: an existing target
  // keeps its own descriptor and attributes; a new one gets the folder's.
  const void* securityDescriptor = nullptr;
  // Linux: permission bits of the new file. -1: an existing target's bits,
  // else 0666 less the umask.
  int mode = -1;
  // Set by callers that hold a lock keeping every other save of this target
  // out: after a successful replace, temporaries that an interrupted save
  // left beside the target ("<target>.new", "<target>.<8 hex digits>.new")
  // are removed. Without such a lock they may belong to a save in progress.
  bool removeStrayTemporaries = false;
};

// Writes `pieces`, in order, to a new temporary file beside `path`
// ("<path>.<8 hex digits>.new"), flushes it to the disk and puts it in the
// place of `path`, retrying for a while when the target is held open by a
// reader; then makes the rename itself durable. Only a file is replaced: a
// folder of that name fails. Returns true on success. On failure `path`
// holds its old contents (or, in the rare case that the system moved the old
// file away and could not move the new one in, the new contents stay in the
// temporary file, which is then kept); nothing that holds data is deleted.
bool ReplaceFileContents(const std::u16string& path, const std::vector<std::string_view>& pieces,
                         const ReplaceOptions& options) noexcept;

// True when `name` (a file name without folder) is a temporary that a save
// of `targetName` makes: "<targetName>.new" or "<targetName>.<8 hex>.new".
bool IsTemporaryOf(std::u16string_view name, std::u16string_view targetName) noexcept;

#if defined(_WIN32) && defined(OSTREL_TEST_SEAMS)
// Test builds only: stands in for the system's file replacement call
// (replace `target` by `replacement`, keeping the target's security).
// Returns 0 on success or the Win32 error the system call would have set.
// Null restores the system call.
using ReplaceFileCall = unsigned long (*)(const wchar_t* target, const wchar_t* replacement);
void SetReplaceFileCallForTest(ReplaceFileCall call) noexcept;
#endif

}  // namespace ostrel
