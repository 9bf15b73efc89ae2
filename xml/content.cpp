// Text items: values, base64 values and the written form of each kind.
#include <cstring>

#include "xml/escape.h"
#include "xml/marklet.h"

namespace Marklet {
namespace {

bool IsTrailingNameSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

XMLContent::XMLContent(const char* text, uint64_t itemPosition) : position(itemPosition) {
  if (text != nullptr) value = text;
}

XMLContent::XMLContent(std::string_view text, uint64_t itemPosition)
    : value(text), position(itemPosition) {}

XMLContent::~XMLContent() = default;

std::string XMLContent::Serialize(bool raw) const { return raw ? value : EscapeText(value); }

void XMLContent::SetValue(const char* text) {
  if (text == nullptr) {
    value.clear();
  } else {
    value = text;
  }
}

void XMLContent::SetValue(std::string_view text) { value.assign(text.data(), text.size()); }

void XMLContent::SetBinaryValue(const void* bytes, size_t length) {
  value = Base64Encode(bytes, length);
}

std::vector<uint8_t> XMLContent::GetBinaryValue() const {
  return Base64Decode(value.data(), value.size());
}

XMLVariable::XMLVariable(const char* variableName, const char* variableValue)
    : XMLContent(variableValue), name(variableName ? variableName : "") {}

XMLVariable::XMLVariable(std::string_view variableName, std::string_view variableValue)
    : XMLContent(variableValue, kAfterLastChild), name(variableName) {}

std::string XMLVariable::Serialize(bool raw) const {
  std::string out;
  out.reserve(name.size() + value.size() + 3);
  if (raw) {
    out.append(name);
  } else {
    AppendEscaped(out, name);
  }
  out.append("=\"");
  if (raw) {
    out.append(value);
  } else {
    AppendEscaped(out, value);
  }
  out.push_back('"');
  return out;
}

void XMLVariable::SetName(const char* text) { SetName(std::string_view(text ? text : "")); }

void XMLVariable::SetName(std::string_view text) {
  while (!text.empty() && IsTrailingNameSpace(text.back())) text.remove_suffix(1);
  name.assign(text.data(), text.size());
}

std::string XMLComment::Serialize(bool) const { return "<!--" + value + "-->"; }

std::string XMLCData::Serialize(bool) const { return "<![CDATA[" + value + "]]>"; }

std::string XMLDocType::Serialize(bool) const { return "<!DOCTYPE " + value + ">"; }

}  // namespace Marklet
