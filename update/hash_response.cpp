#include "update/hash_response.h"

#include "xml/marklet.h"

namespace update {
namespace {

std::string Trim(const std::string& text) {
  const char* const space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool IsDigestText(const std::string& text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ParseHashResponse(const char* text, size_t size, size_t fileCount,
                       std::vector<std::string>* digests) {
  digests->clear();
  if (text == nullptr || size == 0) return false;
  Marklet::XMLDocument document;
  if (document.Parse(text, size) != 0) return false;
  Marklet::XMLElement& root = document.GetRootElement();
  for (size_t n = 1; n <= fileCount; ++n) {
    const std::string name = "f" + std::to_string(n);
    const std::shared_ptr<Marklet::XMLElement> element = root.FindElement(name.c_str());
    if (!element || element->GetContents().empty()) return false;
    std::string digest = Trim(element->GetContents().front()->GetValue());
    if (!IsDigestText(digest)) return false;
    digests->push_back(std::move(digest));
  }
  return true;
}

bool DigestsMatch(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace update
