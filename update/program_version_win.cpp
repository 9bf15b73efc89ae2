#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "common/wide.h"
#include "update/program_version.h"

namespace update {
namespace {

// A string of the version resource's block for `language` (e.g. 040904B0).
bool QueryString(const std::vector<BYTE>& block, const wchar_t* language, const wchar_t* name, std::u16string* value) {
  wchar_t path[100] = {};
  swprintf(path, 100, L"\\StringFileInfo\\%ls\\%ls", language, name);
  void* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path, &text, &length) || text == nullptr || length == 0) return false;
  const wchar_t* chars = static_cast<const wchar_t*>(text);
  size_t size = 0;
  while (size < length && chars[size] != 0) ++size;
  value->assign(AsU16(chars), size);
  return !value->empty();
}

// The version and names in a version resource's block.
bool ParseVersionBlock(const std::vector<BYTE>& block, ProgramVersion* version) {
  void* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &fixedSize) || fixed == nullptr ||
      fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info->dwSignature != VS_FFI_SIGNATURE) return false;
  version->fileVersion = (static_cast<uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
  void* translation = nullptr;
  UINT translationSize = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translationSize) ||
      translation == nullptr || translationSize < 4) {
    return false;
  }
  const WORD* pair = static_cast<const WORD*>(translation);
  wchar_t language[16] = {};
  swprintf(language, 16, L"%04x%04x", pair[0], pair[1]);
  return QueryString(block, language, L"ProductName", &version->productName) &&
         QueryString(block, language, L"OriginalFilename", &version->originalFileName);
}

}  // namespace

bool ReadProgramVersion(const std::u16string& path, ProgramVersion* version) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(AsWide(path), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(AsWide(path), 0, size, block.data())) return false;
  return ParseVersionBlock(block, version);
}

bool ReadRunningProgramVersion(ProgramVersion* version) {
  // The resource of the image this process runs, not of the file at its
  // path, which may have been replaced since it started. Resources need no
  // unlocking or freeing; the block is copied into memory of our own, with
  // room to spare as GetFileVersionInfoW's buffers have, for VerQueryValueW.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = found != nullptr ? SizeofResource(nullptr, found) : 0;
  if (data == nullptr || size == 0) return false;
  std::vector<BYTE> block(static_cast<size_t>(size) * 2);
  std::memcpy(block.data(), data, size);
  return ParseVersionBlock(block, version);
}

}  // namespace update
