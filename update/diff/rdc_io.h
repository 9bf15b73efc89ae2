// Readers and writers that feed the differential engine: a reader over an
// open file or a byte buffer, and a writer that collects bytes in memory.
// Reference-counted; each deletes itself when its last reference goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "update/diff/result_codes.h"
#include "update/os_file.h"

namespace DIFF {

class IRdcFileReader {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // The size of everything the reader covers.
  virtual int32_t GetFileSize(uint64_t* size) = 0;
  // Reads up to `count` bytes at `offset` into `buffer`. At or past the end:
  // 0 bytes and eof. When fewer than `count` bytes remain, eof is set and
  // the remaining bytes are read; otherwise eof is clear. Null outputs give
  // kNullPointer.
  virtual int32_t Read(uint64_t offset, uint32_t count, uint32_t* read, uint8_t* buffer,
                       bool* eof) = 0;
  virtual int32_t GetFilePosition(uint64_t* position) = 0;

 protected:
  virtual ~IRdcFileReader() = default;
};

// Holds one reference to a reader and releases it when it goes.
class ReaderRef {
 public:
  ReaderRef() = default;
  explicit ReaderRef(IRdcFileReader* adopted) : reader(adopted) {}
  ReaderRef(const ReaderRef&) = delete;
  ReaderRef& operator=(const ReaderRef&) = delete;
  ~ReaderRef() { Reset(); }
  void Reset() {
    if (reader) reader->Release();
    reader = nullptr;
  }
  IRdcFileReader** Out() {
    Reset();
    return &reader;
  }
  IRdcFileReader* operator->() const { return reader; }
  IRdcFileReader* Get() const { return reader; }

 private:
  IRdcFileReader* reader = nullptr;
};

class RefCounted {
 protected:
  uint32_t AddRefImpl() { return ++references; }
  template <class Self>
  uint32_t ReleaseImpl(Self* self) {
    const uint32_t left = --references;
    if (left == 0) delete self;
    return left;
  }
  std::atomic<uint32_t> references{1};
};

// Reader over an open file; the file stays owned by the caller and must
// outlive the reader. Created with one reference.
class FileRdcFileReader : public IRdcFileReader, private RefCounted {
 public:
  explicit FileRdcFileReader(update::OsFile* file) : file(file) {}
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(this); }
  int32_t GetFileSize(uint64_t* size) override;
  int32_t Read(uint64_t offset, uint32_t count, uint32_t* read, uint8_t* buffer, bool* eof) override;
  int32_t GetFilePosition(uint64_t* position) override;

 private:
  update::OsFile* file;
};

// Reader over its own copy of a byte buffer, with a position that moves
// past what each Read copied. Created with one reference.
class MemoryRdcFileReader : public IRdcFileReader, private RefCounted {
 public:
  explicit MemoryRdcFileReader(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(this); }
  int32_t GetFileSize(uint64_t* size) override;
  int32_t Read(uint64_t offset, uint32_t count, uint32_t* read, uint8_t* buffer, bool* eof) override;
  int32_t GetFilePosition(uint64_t* position) override;

 private:
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

// Sink for bytes.
class DIFFWRITER {
 public:
  virtual ~DIFFWRITER() = default;
  // Appends `size` bytes; null data gives kInvalidArgument.
  virtual int32_t Write(const uint8_t* data, uint32_t size) = 0;
  // Stores in `*reader` a new reader (one reference, the caller's) over
  // everything written so far.
  virtual int32_t GetReader(IRdcFileReader** reader) = 0;
  // Cuts what was written back to `size` bytes.
  virtual int32_t Truncate(uint64_t size) = 0;
};

// A growable byte buffer.
class MemoryDiffWriter : public DIFFWRITER {
 public:
  int32_t Write(const uint8_t* data, uint32_t size) override;
  int32_t GetReader(IRdcFileReader** reader) override;
  int32_t Truncate(uint64_t) override { return kNotImplemented; }
  const std::vector<uint8_t>& Bytes() const { return buffer; }

 private:
  std::vector<uint8_t> buffer;
};

// Reads everything `reader` covers in pieces of at most `blockSize` bytes,
// handing each piece to `sink(data, size)`. Mirrors how the engine is fed:
// a piece shorter than asked for must be the last one. Returns kOk or kFail.
template <class Sink>
int32_t ReadAllInBlocks(IRdcFileReader* reader, uint32_t blockSize, Sink&& sink) {
  std::vector<uint8_t> block(blockSize);
  uint64_t offset = 0;
  for (;;) {
    uint32_t got = 0;
    bool eof = false;
    if (reader->Read(offset, blockSize, &got, block.data(), &eof) != kOk) return kFail;
    if (got < blockSize && !eof) return kFail;
    if (got > 0) sink(block.data(), got);
    offset += got;
    if (eof) return kOk;
  }
}

}  // namespace DIFF
