// Documents: construction, loading, clearing and saving.
#include <cstdint>
#include <cstring>

#include "common/diagnostics.h"
#include "common/file_replace.h"

#include "xml/dual_string.h"
#include "xml/marklet.h"
#include "xml/parser.h"
#include "xml/text_decode.h"
#include "xml/utf_convert.h"

namespace Marklet {
namespace {

// True for "UTF-8" in any mix of cases.
bool NamesUtf8(const std::string& encoding) {
  static const char kName[] = "utf-8";
  if (encoding.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < encoding.size(); ++i) {
    const char c = encoding[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kName[i]) return false;
  }
  return true;
}

}  // namespace

XMLDocument::XMLDocument() = default;

XMLDocument::XMLDocument(const char16_t* path) { Load(path); }

XMLDocument::XMLDocument(const std::u16string& path) { Load(path.c_str()); }

XMLDocument::XMLDocument(const char* text, size_t length) { Parse(text, length); }

int XMLDocument::Load(const char16_t* path) { return Load(path, SIZE_MAX); }

int XMLDocument::Load(const char16_t* path, size_t maxBytes, LoadDetails* details) {
  LoadDetails found;
  if (details == nullptr) details = &found;
  *details = LoadDetails();
  Clear();
  const DualString name(path);
  fileName = name.GetUtf8();
  if (path == nullptr) return XML_OUT_OF_RANGE;
  std::string bytes;
  details->read = ostrel::ReadWholeFile(name.GetUtf16(), bytes, maxBytes);
  if (details->read != ostrel::ReadResult::Read) return XML_OUT_OF_RANGE;
  const std::string text = DecodeFileText(bytes, &details->cutAtZero);
  details->textLength = text.size();
  bytes.clear();
  bytes.shrink_to_fit();
  const int status = Parse(text.data(), text.size());
  if (status != XML_SUCCESS) OSTREL_REPORT_FAILURE("Parse", status);
  return status;
}

int XMLDocument::Parse(const char* text, size_t length) {
  return ParseDocument(*this, text, length);
}

void XMLDocument::Clear() {
  rootClosed = false;
  root.Clear();
  prologComments.clear();
  docType.SetValue("");
  header = XMLHeader();
}

int XMLDocument::Save(const char* targetName) const { return Save(targetName, SaveOptions()); }

int XMLDocument::Save(const char* targetName, const SaveOptions& options) const {
  const DualString target(targetName != nullptr ? targetName : fileName.c_str());
  if (target.GetUtf16().empty()) return XML_SAVE_FAILED;
  const std::string& encoding = header.encoding.GetValue();
  if (encoding == "UTF-16") {
    const std::u16string wide = Utf8ToUtf16(Serialize());
    std::string bytes;
    bytes.reserve(2 + wide.size() * 2);
    bytes.append("\xFF\xFE", 2);
    for (char16_t unit : wide) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    return ostrel::ReplaceFileContents(target.GetUtf16(), {bytes}, options) ? XML_SUCCESS
                                                                             : XML_SAVE_FAILED;
  }
  // Written as UTF-8: a declaration naming anything else would make other
  // readers misread the file.
  const std::string text = NamesUtf8(encoding) ? Serialize() : SerializeDeclaring("UTF-8");
  return ostrel::ReplaceFileContents(target.GetUtf16(), {std::string_view("\xEF\xBB\xBF", 3), text},
                                     options)
             ? XML_SUCCESS
             : XML_SAVE_FAILED;
}

}  // namespace Marklet
