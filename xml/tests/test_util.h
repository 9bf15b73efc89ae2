// Small helpers shared by the library's tests.
#pragma once

#include <string>
#include <string_view>

#include "xml/marklet.h"

namespace Marklet::testing {

inline std::string Serialized(const XMLElement& e, bool raw = false, size_t depth = 0) {
  std::string out;
  e.Serialize(out, raw, depth);
  return out;
}

inline int ParseInto(XMLDocument& doc, std::string_view text) {
  return doc.Parse(text.data(), text.size());
}

// The declaration line that a document with the default header starts with.
inline const std::string kDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

}  // namespace Marklet::testing
