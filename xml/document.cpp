// Documents: construction, loading, clearing and saving.
#include <cstring>

#include "xml/dual_string.h"
#include "xml/file_io.h"
#include "xml/marklet.h"
#include "xml/parser.h"
#include "xml/text_decode.h"
#include "xml/utf_convert.h"

namespace Marklet {

XMLDocument::XMLDocument() = default;

XMLDocument::XMLDocument(const char16_t* path) { Load(path); }

XMLDocument::XMLDocument(const std::u16string& path) { Load(path.c_str()); }

XMLDocument::XMLDocument(const char* text, size_t length) { Parse(text, length); }

int XMLDocument::Load(const char16_t* path) {
  Clear();
  const DualString name(path);
  fileName = name.GetUtf8();
  std::string bytes;
  if (path == nullptr || !ReadWholeFile(name.GetUtf16(), bytes)) return XML_OUT_OF_RANGE;
  const std::string text = DecodeFileText(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  return Parse(text.data(), text.size());
}

int XMLDocument::Parse(const char* text, size_t length) {
  return ParseDocument(*this, text, length);
}

void XMLDocument::Clear() {
  root.Clear();
  prologComments.clear();
  docType.SetValue("");
  header = XMLHeader();
}

int XMLDocument::Save(const char* targetName) const { return Save(targetName, SaveOptions()); }

int XMLDocument::Save(const char* targetName, const SaveOptions& options) const {
  const DualString target(targetName != nullptr ? targetName : fileName.c_str());
  if (target.GetUtf16().empty()) return XML_SAVE_FAILED;
  const std::string text = Serialize();
  if (header.encoding.GetValue() == "UTF-16") {
    const std::u16string wide = Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(2 + wide.size() * 2);
    bytes.append("\xFF\xFE", 2);
    for (char16_t unit : wide) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    return ReplaceFileContents(target.GetUtf16(), {bytes}, options);
  }
  return ReplaceFileContents(target.GetUtf16(), {std::string_view("\xEF\xBB\xBF", 3), text},
                             options);
}

}  // namespace Marklet
