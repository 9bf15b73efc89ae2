#include "update/diff/rdc_io.h"

#include <cstring>

namespace DIFF {

int32_t FileRdcFileReader::GetFileSize(uint64_t* size) {
  if (size == nullptr) return kNullPointer;
  return file->Size(size) ? kOk : kFail;
}

int32_t FileRdcFileReader::Read(uint64_t offset, uint32_t count, uint32_t* read, uint8_t* buffer,
                                bool* eof) {
  if (read == nullptr || eof == nullptr || (buffer == nullptr && count > 0)) return kNullPointer;
  *read = 0;
  *eof = false;
  uint64_t size = 0;
  if (!file->Size(&size)) return kFail;
  if (offset >= size) {
    *eof = true;
    return kOk;
  }
  if (!file->Seek(offset)) return kFail;
  const uint64_t remaining = size - offset;
  const uint32_t want = remaining < count ? static_cast<uint32_t>(remaining) : count;
  if (!file->Read(buffer, want, read)) return kFail;
  *eof = remaining < count || *read < want;
  return kOk;
}

int32_t FileRdcFileReader::GetFilePosition(uint64_t* position) {
  if (position == nullptr) return kNullPointer;
  return file->Position(position) ? kOk : kFail;
}

int32_t MemoryRdcFileReader::GetFileSize(uint64_t* size) {
  if (size == nullptr) return kNullPointer;
  *size = bytes.size();
  return kOk;
}

int32_t MemoryRdcFileReader::Read(uint64_t offset, uint32_t count, uint32_t* read, uint8_t* buffer,
                                  bool* eof) {
  if (read == nullptr || eof == nullptr || (buffer == nullptr && count > 0)) return kNullPointer;
  *read = 0;
  *eof = false;
  if (offset >= bytes.size()) {
    *eof = true;
    return kOk;
  }
  const uint64_t remaining = bytes.size() - offset;
  const uint32_t take = remaining < count ? static_cast<uint32_t>(remaining) : count;
  std::memcpy(buffer, bytes.data() + offset, take);
  *read = take;
  *eof = remaining < count;
  position = offset + take;
  return kOk;
}

int32_t MemoryRdcFileReader::GetFilePosition(uint64_t* at) {
  if (at == nullptr) return kNullPointer;
  *at = position;
  return kOk;
}

int32_t MemoryDiffWriter::Write(const uint8_t* data, uint32_t size) {
  if (data == nullptr) return kInvalidArgument;
  buffer.insert(buffer.end(), data, data + size);
  return kOk;
}

int32_t MemoryDiffWriter::GetReader(IRdcFileReader** reader) {
  if (reader == nullptr) return kNullPointer;
  *reader = new MemoryRdcFileReader(buffer);
  return kOk;
}

}  // namespace DIFF
