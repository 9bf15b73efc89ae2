#include <algorithm>
#include <cstring>
#include <memory>

#include "common/diagnostics.h"
#include "crypto/sha1.h"
#include "update/diff/rdc_io.h"
#include "update/diff/signature.h"
#include "update/hash_response.h"
#include "update/os_file.h"
#include "update/update_bounds.h"
#include "update/update_context.h"
#include "update/zip/zip_archive.h"

namespace update {
namespace {

// The engine is fed in blocks of this size.
constexpr uint32_t kReadBlock = 10000;

bool Differs(const UpdateFile& file) {
  return file.remoteHash.empty() || !DigestsMatch(file.remoteHash, file.localHash);
}

// A temporary file name that is removed when it goes out of scope, unless
// released.
class TempFile {
 public:
  explicit TempFile(std::u16string path) : path(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path.empty()) RemoveFile(path);
  }
  const std::u16string& Path() const { return path; }
  void Release() { path.clear(); }

 private:
  std::u16string path;
};

// SHA-1 of an open file from its start, as HashFile gives it; the digest
// of empty input when it cannot be read.
std::string HashOpenFile(OsFile& file) {
  Sha1 sha;
  sha.Reset();
  std::vector<uint8_t> block(kReadBlock);
  bool readable = file.Seek(0);
  for (uint32_t got = 1; readable && got > 0;) {
    readable = file.Read(block.data(), kReadBlock, &got);
    if (readable) sha.Update(block.data(), got);
  }
  if (!readable) sha.Reset();
  sha.Final();
  std::string digest;
  sha.Report(&digest);
  return digest;
}

// Digest and trust check of a new file for `file`, then the swap. The file
// is opened once, for reading and shared with readers only: the digest and
// the trust check read it through that handle, and the swap copies the
// bytes read through it, so nothing can change them between the check and
// the swap.
int32_t CheckAndPlace(UpdateContext& context, const UpdateFile& file, TempFile& newFile) {
  OsFile staged = OsFile::OpenRead(newFile.Path());
  if (!staged.IsOpen()) {
    OSTREL_REPORT_EVENT("downloaded file could not be opened for its checks");
    return kFail;
  }
  if (!DigestsMatch(HashOpenFile(staged), file.remoteHash)) {
    OSTREL_REPORT_EVENT("downloaded file does not have the announced digest");
    return kFail;
  }
  if (file.verifySignature) {
    const int32_t trust = context.services.verifyTrust(staged, newFile.Path(), file.localPath);
    if (trust < 0) {
      OSTREL_REPORT_FAILURE("VerifyTrust", trust);
      return kFail;
    }
  }
#ifdef OSTREL_TEST_SEAMS
  if (context.services.afterCheck) context.services.afterCheck(newFile.Path());
#endif
  return SwapInFile(file, staged);
}

// Writes the whole of `from` (from its start) to `to`; true when every byte
// was read and written.
bool CopyOpenFile(OsFile& from, OsFile& to) {
  if (!from.Seek(0)) return false;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    uint32_t got = 0;
    if (!from.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return false;
    if (got == 0) return true;
    if (!to.Write(buffer.data(), got)) return false;
  }
}

// One request whose answer may hold at most `limit` bytes; the limit is
// checked here too, whatever the service did with it.
int32_t Post(UpdateContext& context, const std::u16string& url, const std::vector<FormField>& fields,
             bool progress, uint64_t limit, std::vector<uint8_t>* body) {
  context.answerLimit = limit;
  const int32_t posted = context.services.postForm(context, url, fields, progress, body);
  if (posted < 0) return posted;
  if (body->size() > limit) {
    OSTREL_REPORT_EVENT("answer is longer than the request can return");
    body->clear();
    return kFail;
  }
  return posted;
}

// True when `bytes` more fit in the temporary folder (or its free space is
// not known).
bool TempSpaceFor(const UpdateContext& context, uint64_t bytes) {
  if (!context.services.freeTempBytes || context.services.freeTempBytes() >= bytes) return true;
  OSTREL_REPORT_EVENT("temporary folder has no room for the new file");
  return false;
}

// Fetches one archive of at most `limit` bytes.
int32_t FetchArchive(UpdateContext& context, const std::vector<FormField>& fields, bool progress, uint64_t limit,
                     ZipArchivePtr* archive) {
  std::vector<uint8_t> body;
  const int32_t posted = Post(context, context.DownloadUrl(), fields, progress, limit, &body);
  if (posted < 0) return posted;
  if (body.empty()) return kFail;
  // The archive takes the body over: a package near the ceiling is held once.
  *archive = OpenArchive(std::move(body));
  if (!*archive) {
    OSTREL_REPORT_EVENT("response is not a readable zip archive");
    return kFail;
  }
  return kOk;
}

// Hashes ranges of the installed file through its reader.
class ReaderRangeHasher : public DIFF::LocalRangeHasher {
 public:
  explicit ReaderRangeHasher(DIFF::IRdcFileReader* reader) : reader(reader) {}
  bool Hash(uint64_t offset, uint32_t length, uint8_t sha1[20]) override {
    Sha1 sha;
    sha.Reset();
    std::vector<uint8_t> block(kReadBlock);
    for (uint32_t done = 0; done < length;) {
      const uint32_t want = std::min(kReadBlock, length - done);
      uint32_t got = 0;
      bool eof = false;
      if (reader->Read(offset + done, want, &got, block.data(), &eof) != kOk || got != want) return false;
      sha.Update(block.data(), got);
      done += got;
    }
    sha.Final();
    std::memcpy(sha1, sha.digest, 20);
    return true;
  }

 private:
  DIFF::IRdcFileReader* reader;
};

// Reads a whole signature file through a reader in engine-sized blocks.
bool ReadSignature(DIFF::IRdcFileReader* reader, DIFF::Signature* signature) {
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
  const int32_t read = DIFF::ReadAllInBlocks(reader, kReadBlock, [&](const uint8_t* data, uint32_t size) {
    if (bytes.size() + size > kMaxSignatureBytes) tooLarge = true;
    if (!tooLarge) bytes.insert(bytes.end(), data, data + size);
  });
  return read == kOk && !tooLarge && DIFF::ParseSignature(bytes.data(), bytes.size(), signature);
}

// The block list of `file` against the signature in item `index`.
int32_t ComputeNeeds(UpdateContext& context, const ZipArchive& archive, size_t index, UpdateFile& file) {
  // The remote signature first: its header says how to cut the local file.
  DIFF::Signature remote;
  {
    const ZipItem* item = GetItem(archive, index);
    if (item == nullptr || item->uncompressedSize > kMaxSignatureBytes) {
      OSTREL_REPORT_EVENT("signature file is larger than any accepted");
      return kFail;
    }
    if (!TempSpaceFor(context, item->uncompressedSize)) return kFail;
    TempFile signatureFile(context.services.makeTempFileName());
    if (ExtractItem(archive, index, signatureFile.Path()) != kZipOk) return kFail;
    OsFile handle = OsFile::OpenRead(signatureFile.Path());
    if (!handle.IsOpen()) return kFail;
    DIFF::ReaderRef reader(new DIFF::FileRdcFileReader(&handle));
    if (!ReadSignature(reader.Get(), &remote)) {
      OSTREL_REPORT_EVENT("signature file is malformed");
      return kFail;
    }
  }
  if (remote.fileSize > kMaxFileBytes) {
    OSTREL_REPORT_EVENT("signature describes a file larger than any update may bring");
    return kFail;
  }
  file.newSize = remote.fileSize;
  OsFile installed = OsFile::OpenRead(file.localPath);
  if (!installed.IsOpen()) return kFail;
  DIFF::Chunker chunker(remote.params);
  std::vector<DIFF::Chunk> chunks;
  {
    DIFF::ReaderRef reader(new DIFF::FileRdcFileReader(&installed));
    const int32_t read = DIFF::ReadAllInBlocks(reader.Get(), kReadBlock, [&](const uint8_t* data, uint32_t size) {
      chunker.Feed(data, size, &chunks);
    });
    if (read != kOk) return kFail;
  }
  chunker.Finish(&chunks);
  DIFF::MemoryDiffWriter writer;
  const std::vector<uint8_t> localBytes =
      DIFF::SerializeSignature(DIFF::MakeSignature(chunks, remote.params, remote.hashBits));
  if (writer.Write(localBytes.data(), static_cast<uint32_t>(localBytes.size())) != kOk) return kFail;
  DIFF::ReaderRef localReader;
  DIFF::Signature local;
  if (writer.GetReader(localReader.Out()) != kOk || !ReadSignature(localReader.Get(), &local)) return kFail;
  DIFF::ReaderRef installedReader(new DIFF::FileRdcFileReader(&installed));
  ReaderRangeHasher hasher(installedReader.Get());
  file.needs = DIFF::CompareSignatures(remote, local, &hasher);
  return kOk;
}

// The bytes the blocks of `file.needs` add up to; UINT64_MAX when they
// overflow.
uint64_t NeedsTotal(const UpdateFile& file) {
  uint64_t total = 0;
  for (const DIFF::NeedBlock& block : file.needs) {
    if (block.blockLength > UINT64_MAX - total) return UINT64_MAX;
    total += block.blockLength;
  }
  return total;
}

// Writes the blocks of `file.needs` into `out` from the installed file and
// the downloaded ranges. The blocks must add up to the size the signature
// described (`file.newSize`), so nothing past it is ever written.
int32_t Rebuild(const UpdateFile& file, const std::vector<std::vector<uint8_t>>& rangeBytes,
                const std::vector<std::pair<uint64_t, uint64_t>>& allRanges, OsFile& out) {
  if (NeedsTotal(file) != file.newSize) {
    OSTREL_REPORT_EVENT("blocks do not add up to the size the signature describes");
    return kFail;
  }
  OsFile installed = OsFile::OpenRead(file.localPath);
  if (!installed.IsOpen()) return kFail;
  std::vector<uint8_t> buffer(65536);
  for (const DIFF::NeedBlock& block : file.needs) {
    if (block.blockType == DIFF::kSeedBlock) {
      if (!installed.Seek(block.fileOffset)) return kFail;
      for (uint64_t left = block.blockLength; left > 0;) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, buffer.size()));
        uint32_t got = 0;
        if (!installed.Read(buffer.data(), want, &got) || got != want) return kFail;
        if (!out.Write(buffer.data(), got)) return kFail;
        left -= got;
      }
      continue;
    }
    const std::vector<uint8_t>* bytes = nullptr;
    for (size_t r = 0; r < allRanges.size() && bytes == nullptr; ++r) {
      if (allRanges[r].first == block.fileOffset && allRanges[r].second == block.blockLength) {
        bytes = &rangeBytes[r];
      }
    }
    if (bytes == nullptr || bytes->size() != block.blockLength) return kFail;
    for (size_t done = 0; done < bytes->size();) {
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes->size() - done, 1u << 20));
      if (!out.Write(bytes->data() + done, piece)) return kFail;
      done += piece;
    }
  }
  return kOk;
}

}  // namespace

std::string HashFile(const std::u16string& path) {
  Sha1 sha;
  sha.Reset();
  if (sha.HashFile(path.c_str()) != 1) sha.Reset();  // unreadable: digest of nothing
  sha.Final();
  std::string digest;
  sha.Report(&digest);
  return digest;
}

int32_t SwapInFile(const UpdateFile& file, OsFile& newFile) {
  const std::u16string newPath = file.localPath + kNewSuffix;
  const std::u16string oldPath = file.localPath + kOldSuffix;
  // A file left beside by an earlier pass is removed first: a new file is
  // created fresh, so that it takes its folder's security and nothing of
  // what was there.
  RemoveFile(newPath);
  {
    OsFile out = OsFile::CreateNew(newPath);
    if (!out.IsOpen() || !CopyOpenFile(newFile, out)) {
      OSTREL_REPORT_EVENT("new file could not be written beside the installed file");
      out.Close();
      RemoveFile(newPath);
      return kFail;
    }
  }
  RemoveFile(oldPath);
  if (!RenameFile(file.localPath, oldPath)) {
    OSTREL_REPORT_EVENT("installed file could not be moved aside");
    RemoveFile(newPath);
    return kFail;
  }
  if (!RenameFile(newPath, file.localPath)) {
    OSTREL_REPORT_EVENT("new file could not be put in place");
    RenameFile(oldPath, file.localPath);
    RemoveFile(newPath);
    return kFail;
  }
  return kOk;
}

int32_t CheckForUpdates(UpdateContext& context) {
  context.status = kRunning;
  if (context.files.empty()) return kInvalidArgument;
  std::vector<FormField> fields;
  for (size_t i = 0; i < context.files.size(); ++i) {
    AddNumberedField(&fields, u"f", static_cast<unsigned>(i + 1), context.files[i].remoteName,
                     static_cast<uint32_t>(i));
  }
  std::vector<uint8_t> body;
  const int32_t posted = Post(context, context.CheckUrl(), fields, false, kMaxDigestAnswerBytes, &body);
  if (posted < 0) return posted;
  std::vector<std::string> digests;
  if (!ParseHashResponse(reinterpret_cast<const char*>(body.data()), body.size(),
                         context.files.size(), &digests)) {
    OSTREL_REPORT_EVENT("digest answer lacks a file or holds something else than a digest");
    return kFail;
  }
  int32_t result = 0;
  for (size_t i = 0; i < context.files.size(); ++i) {
    const int32_t status = context.status;
    if (status != kRunning) return status;
    UpdateFile& file = context.files[i];
    file.remoteHash = digests[i];
    file.localHash = HashFile(file.localPath);
    if (!DigestsMatch(file.remoteHash, file.localHash)) result = 1;
  }
  return result;
}

int32_t ApplyFullPackage(UpdateContext& context) {
  context.status = kRunning;
  if (context.files.empty()) return kInvalidArgument;
  std::vector<FormField> fields;
  for (size_t i = 0; i < context.files.size(); ++i) {
    if (Differs(context.files[i])) {
      AddNumberedField(&fields, u"f", static_cast<unsigned>(fields.size() + 1),
                       context.files[i].remoteName, static_cast<uint32_t>(i));
    }
  }
  if (fields.empty()) return kNothingToDo;
  ZipArchivePtr archive;
  const int32_t fetched = FetchArchive(context, fields, true, ZipAnswerLimit(fields.size(), kMaxFileBytes), &archive);
  if (fetched < 0) return fetched;
  if (ItemCount(*archive) != fields.size()) {
    OSTREL_REPORT_EVENT("package holds another number of items than asked for");
    return kFail;
  }
  // Each item's declared size is what its extraction may write: bounded and
  // given room before anything is written.
  uint64_t declared = 0;
  for (size_t k = 0; k < fields.size(); ++k) {
    const uint64_t size = GetItem(*archive, k)->uncompressedSize;
    if (size > kMaxFileBytes) {
      OSTREL_REPORT_EVENT("package item is larger than any update may bring");
      return kFail;
    }
    declared += size;
  }
  if (!TempSpaceFor(context, declared)) return kFail;
  // Every item is extracted and checked before any file is swapped, so a
  // bad item leaves every installed file as it was.
  std::vector<std::unique_ptr<TempFile>> extracted;
  for (size_t k = 0; k < fields.size(); ++k) {
    const UpdateFile& file = context.files[fields[k].fileIndex];
    auto temp = std::make_unique<TempFile>(context.services.makeTempFileName());
    const ZipStatus status = ExtractItem(*archive, k, temp->Path());
    if (status != kZipOk) {
      OSTREL_REPORT_FAILURE("ExtractItem", status);
      return kFail;
    }
    if (!DigestsMatch(HashFile(temp->Path()), file.remoteHash)) {
      OSTREL_REPORT_EVENT("downloaded file does not have the announced digest");
      return kFail;
    }
    extracted.push_back(std::move(temp));
  }
  int32_t result = kOk;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (CheckAndPlace(context, context.files[fields[k].fileIndex], *extracted[k]) != kOk) result = kFail;
  }
  return result;
}

int32_t ApplyDifferential(UpdateContext& context) {
  if (!context.services.progressAvailable || !context.services.progressAvailable()) return kNotImplemented;
  context.status = kRunning;
  if (context.files.empty()) return kInvalidArgument;
  std::vector<FormField> fields;
  for (size_t i = 0; i < context.files.size(); ++i) {
    UpdateFile& file = context.files[i];
    file.ranges.clear();
    file.needs.clear();
    file.newSize = 0;
    if (Differs(file)) {
      AddNumberedField(&fields, u"f", static_cast<unsigned>(fields.size() + 1), file.signatureName,
                       static_cast<uint32_t>(i));
    }
  }
  if (fields.empty()) return kNothingToDo;
  ZipArchivePtr signatures;
  int32_t fetched =
      FetchArchive(context, fields, false, ZipAnswerLimit(fields.size(), kMaxSignatureBytes), &signatures);
  if (fetched < 0) return fetched;
  if (ItemCount(*signatures) != fields.size()) return kFail;

  std::vector<FormField> rangeFields;
  std::vector<std::pair<uint64_t, uint64_t>> allRanges;  // in request order
  for (size_t k = 0; k < fields.size(); ++k) {
    UpdateFile& file = context.files[fields[k].fileIndex];
    const int32_t computed = ComputeNeeds(context, *signatures, k, file);
    if (computed < 0) return computed;
    for (const DIFF::NeedBlock& block : file.needs) {
      if (block.blockType != DIFF::kSourceBlock) continue;
      const unsigned m = static_cast<unsigned>(allRanges.size() + 1);
      file.ranges.emplace_back(block.fileOffset, block.blockLength);
      allRanges.emplace_back(block.fileOffset, block.blockLength);
      AddNumberedField(&rangeFields, u"f", m, file.remoteName, fields[k].fileIndex);
      AddNumberedField(&rangeFields, u"from", m, DecimalText(block.fileOffset), fields[k].fileIndex);
      AddNumberedField(&rangeFields, u"size", m, DecimalText(block.blockLength), fields[k].fileIndex);
    }
  }
  signatures.reset();

  // A new version made only of blocks the installed file already has needs
  // no second request, but it still has to be rebuilt and placed.
  std::vector<std::vector<uint8_t>> rangeBytes;
  uint64_t rebuiltBytes = 0;
  for (size_t k = 0; k < fields.size(); ++k) rebuiltBytes += context.files[fields[k].fileIndex].newSize;
  if (!TempSpaceFor(context, rebuiltBytes)) return kFail;
  if (!allRanges.empty()) {
    // Each range is a block of a described file, so the ranges add up to no
    // more than the files' sizes, each within the ceiling.
    uint64_t rangeBytesTotal = 0;
    for (const auto& range : allRanges) rangeBytesTotal += range.second;
    ZipArchivePtr archive;
    fetched = FetchArchive(context, rangeFields, true,
                           ZipAnswerLimit(allRanges.size(), 0) + rangeBytesTotal, &archive);
    if (fetched < 0) return fetched;
    if (ItemCount(*archive) != allRanges.size()) {
      OSTREL_REPORT_EVENT("range package holds another number of items than asked for");
      return kFail;
    }
    rangeBytes.resize(allRanges.size());
    for (size_t j = 0; j < allRanges.size(); ++j) {
      const ZipItem* item = GetItem(*archive, j);
      if (item->uncompressedSize != allRanges[j].second || !IsSafeZipItemName(item->name) ||
          ReadItem(*archive, j, &rangeBytes[j]) != kZipOk) {
        OSTREL_REPORT_EVENT("range item is malformed");
        return kFail;
      }
    }
  }

  std::vector<std::unique_ptr<TempFile>> rebuilt(fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    UpdateFile& file = context.files[fields[k].fileIndex];
    rebuilt[k] = std::make_unique<TempFile>(context.services.makeTempFileName());
    OsFile out = OsFile::CreateWrite(rebuilt[k]->Path());
    if (!out.IsOpen()) return kFail;
    // Only this file's ranges count for this file.
    std::vector<std::vector<uint8_t>> ownBytes;
    std::vector<std::pair<uint64_t, uint64_t>> ownRanges;
    for (size_t j = 0; j < allRanges.size(); ++j) {
      if (rangeFields[3 * j].fileIndex == fields[k].fileIndex) {
        ownRanges.push_back(allRanges[j]);
        ownBytes.push_back(std::move(rangeBytes[j]));
      }
    }
    if (Rebuild(file, ownBytes, ownRanges, out) != kOk) return kFail;
    out.Close();
  }
  int32_t result = kOk;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (CheckAndPlace(context, context.files[fields[k].fileIndex], *rebuilt[k]) != kOk) result = kFail;
  }
  return result;
}

}  // namespace update
