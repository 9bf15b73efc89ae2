// CBOR items of the subset that security keys speak: unsigned and negative
// integers, byte strings, text strings, arrays, maps, false, true and null.
// Definite lengths only; no tags, floats or other simple values.
//
// A CborValue owns its children. Map entries keep the order in which they
// were decoded or added; the encoder sorts them into the canonical order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class CborType : uint8_t {
  kUnsigned,  // major type 0
  kNegative,  // major type 1: the value is -1 - number
  kBytes,     // major type 2
  kText,      // major type 3, UTF-8
  kArray,     // major type 4
  kMap,       // major type 5
  kFalse,
  kTrue,
  kNull,
};

class CborValue {
 public:
  CborValue() = default;  // null

  static CborValue Unsigned(uint64_t value);
  // Any value of int64_t, negative or not.
  static CborValue Int(int64_t value);
  // -1 - encoded: the full range of major type 1.
  static CborValue NegativeEncoded(uint64_t encoded);
  static CborValue Bytes(const uint8_t* data, size_t length);
  static CborValue Bytes(const std::vector<uint8_t>& data);
  static CborValue Text(const std::string& text);
  static CborValue Array();
  static CborValue Map();
  static CborValue Bool(bool value);
  static CborValue Null() { return CborValue(); }

  CborType Type() const { return type_; }
  bool IsUnsigned() const { return type_ == CborType::kUnsigned; }
  bool IsInteger() const { return type_ == CborType::kUnsigned || type_ == CborType::kNegative; }
  bool IsBytes() const { return type_ == CborType::kBytes; }
  bool IsText() const { return type_ == CborType::kText; }
  bool IsArray() const { return type_ == CborType::kArray; }
  bool IsMap() const { return type_ == CborType::kMap; }
  bool IsBool() const { return type_ == CborType::kFalse || type_ == CborType::kTrue; }
  bool IsTrue() const { return type_ == CborType::kTrue; }

  // The number as encoded (for negative integers the value is -1 - it).
  uint64_t Number() const { return number_; }
  // True and the value in `*out` when this is an integer that fits int64_t.
  bool AsInt(int64_t* out) const;
  // Byte or text string contents.
  const std::vector<uint8_t>& Data() const { return data_; }
  std::string TextValue() const { return std::string(data_.begin(), data_.end()); }

  // Array elements.
  const std::vector<CborValue>& Items() const { return items_; }
  CborValue& Append(CborValue item);

  // Map entries: keys at even positions of Items(), each followed by its
  // value. Size() is the number of entries.
  size_t MapSize() const { return items_.size() / 2; }
  const CborValue& MapKey(size_t i) const { return items_[2 * i]; }
  const CborValue& MapValue(size_t i) const { return items_[2 * i + 1]; }
  // Adds an entry (the caller keeps keys unique).
  CborValue& Put(CborValue key, CborValue value);
  CborValue& Put(int64_t key, CborValue value) { return Put(Int(key), std::move(value)); }
  CborValue& Put(const std::string& key, CborValue value) {
    return Put(Text(key), std::move(value));
  }
  // The value under an integer or text key, or null when absent or not a map.
  const CborValue* Find(int64_t key) const;
  const CborValue* Find(const std::string& key) const;

  // Structural equality (map entries compared in order).
  bool operator==(const CborValue& other) const;
  bool operator!=(const CborValue& other) const { return !(*this == other); }

 private:
  CborType type_ = CborType::kNull;
  uint64_t number_ = 0;
  std::vector<uint8_t> data_;
  std::vector<CborValue> items_;
};
