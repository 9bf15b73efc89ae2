#include "crypto/tests/json_reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testjson {
namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool Document(Value* out, std::string* error) {
    if (!ParseValue(out, 0)) {
      *error = error_ + " at offset " + std::to_string(position_);
      return false;
    }
    SkipSpace();
    if (position_ != text_.size()) {
      *error = "trailing text at offset " + std::to_string(position_);
      return false;
    }
    return true;
  }

 private:
  void SkipSpace() {
    while (position_ < text_.size() &&
           (text_[position_] == ' ' || text_[position_] == '\n' || text_[position_] == '\r' ||
            text_[position_] == '\t')) {
      ++position_;
    }
  }

  bool Fail(const char* reason) {
    error_ = reason;
    return false;
  }

  bool Literal(const char* word) {
    const std::string w(word);
    if (text_.compare(position_, w.size(), w) != 0) return Fail("unknown literal");
    position_ += w.size();
    return true;
  }

  bool ParseString(std::string* out) {
    ++position_;  // opening quote
    out->clear();
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (position_ >= text_.size()) break;
      const char e = text_[position_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          if (position_ + 4 > text_.size()) return Fail("short \\u escape");
          const long code = std::strtol(text_.substr(position_, 4).c_str(), nullptr, 16);
          position_ += 4;
          out->push_back(code < 0x80 ? char(code) : '?');
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

  bool ParseValue(Value* out, int depth) {
    if (depth > 64) return Fail("nested too deeply");
    SkipSpace();
    if (position_ >= text_.size()) return Fail("unexpected end");
    const char c = text_[position_];
    if (c == '{') {
      out->kind = Value::Kind::kObject;
      ++position_;
      SkipSpace();
      if (position_ < text_.size() && text_[position_] == '}') {
        ++position_;
        return true;
      }
      for (;;) {
        SkipSpace();
        if (position_ >= text_.size() || text_[position_] != '"') return Fail("expected a name");
        std::string name;
        if (!ParseString(&name)) return false;
        SkipSpace();
        if (position_ >= text_.size() || text_[position_] != ':') return Fail("expected ':'");
        ++position_;
        Value member;
        if (!ParseValue(&member, depth + 1)) return false;
        out->members.emplace_back(std::move(name), std::move(member));
        SkipSpace();
        if (position_ < text_.size() && text_[position_] == ',') {
          ++position_;
          continue;
        }
        if (position_ < text_.size() && text_[position_] == '}') {
          ++position_;
          return true;
        }
        return Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      out->kind = Value::Kind::kArray;
      ++position_;
      SkipSpace();
      if (position_ < text_.size() && text_[position_] == ']') {
        ++position_;
        return true;
      }
      for (;;) {
        Value item;
        if (!ParseValue(&item, depth + 1)) return false;
        out->items.push_back(std::move(item));
        SkipSpace();
        if (position_ < text_.size() && text_[position_] == ',') {
          ++position_;
          continue;
        }
        if (position_ < text_.size() && text_[position_] == ']') {
          ++position_;
          return true;
        }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      out->kind = Value::Kind::kString;
      return ParseString(&out->text);
    }
    if (c == 't' || c == 'f') {
      out->kind = Value::Kind::kBool;
      out->text = c == 't' ? "true" : "false";
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->kind = Value::Kind::kNull;
      return Literal("null");
    }
    const size_t start = position_;
    while (position_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[position_])) ||
                                        text_[position_] == '-' || text_[position_] == '+' ||
                                        text_[position_] == '.' || text_[position_] == 'e' ||
                                        text_[position_] == 'E')) {
      ++position_;
    }
    if (position_ == start) return Fail("unexpected character");
    out->kind = Value::Kind::kNumber;
    out->text = text_.substr(start, position_ - start);
    return true;
  }

  const std::string& text_;
  size_t position_ = 0;
  std::string error_;
};

}  // namespace

const Value& Value::operator[](const std::string& name) const {
  static const Value kNull;
  for (const auto& member : members) {
    if (member.first == name) return member.second;
  }
  return kNull;
}

bool Value::Has(const std::string& name) const {
  for (const auto& member : members) {
    if (member.first == name) return true;
  }
  return false;
}

long long Value::Integer() const { return std::strtoll(text.c_str(), nullptr, 10); }

bool Parse(const std::string& text, Value* out, std::string* error) {
  *out = Value();
  return Parser(text).Document(out, error);
}

bool ReadFile(const std::string& path, Value* out, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return Parse(text, out, error);
}

bool HexToBytes(const std::string& hex, std::vector<uint8_t>* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(uint8_t(high * 16 + low));
  }
  return true;
}

std::string BytesToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 15]);
  }
  return hex;
}

}  // namespace testjson
