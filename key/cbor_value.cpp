#include "key/cbor_value.h"

#include <algorithm>
#include <limits>

CborValue CborValue::Unsigned(uint64_t value) {
  CborValue v;
  v.type_ = CborType::kUnsigned;
  v.number_ = value;
  return v;
}

CborValue CborValue::Int(int64_t value) {
  if (value >= 0) return Unsigned(static_cast<uint64_t>(value));
  // -1 - value without overflow for INT64_MIN.
  return NegativeEncoded(static_cast<uint64_t>(-(value + 1)));
}

CborValue CborValue::NegativeEncoded(uint64_t encoded) {
  CborValue v;
  v.type_ = CborType::kNegative;
  v.number_ = encoded;
  return v;
}

CborValue CborValue::Bytes(const uint8_t* data, size_t length) {
  CborValue v;
  v.type_ = CborType::kBytes;
  if (length > 0) v.data_.assign(data, data + length);
  return v;
}

CborValue CborValue::Bytes(const std::vector<uint8_t>& data) {
  return Bytes(data.data(), data.size());
}

CborValue CborValue::Text(const std::string& text) {
  CborValue v;
  v.type_ = CborType::kText;
  v.data_.assign(text.begin(), text.end());
  return v;
}

CborValue CborValue::Array() {
  CborValue v;
  v.type_ = CborType::kArray;
  return v;
}

CborValue CborValue::Map() {
  CborValue v;
  v.type_ = CborType::kMap;
  return v;
}

CborValue CborValue::Bool(bool value) {
  CborValue v;
  v.type_ = value ? CborType::kTrue : CborType::kFalse;
  return v;
}

bool CborValue::AsInt(int64_t* out) const {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (type_ == CborType::kUnsigned && number_ <= kMax) {
    *out = static_cast<int64_t>(number_);
    return true;
  }
  if (type_ == CborType::kNegative && number_ <= kMax) {
    *out = -1 - static_cast<int64_t>(number_);
    return true;
  }
  return false;
}

CborValue& CborValue::Append(CborValue item) {
  items_.push_back(std::move(item));
  return *this;
}

CborValue& CborValue::Put(CborValue key, CborValue value) {
  items_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return *this;
}

const CborValue* CborValue::Find(int64_t key) const {
  if (type_ != CborType::kMap) return nullptr;
  for (size_t i = 0; i < MapSize(); ++i) {
    int64_t k = 0;
    if (MapKey(i).AsInt(&k) && k == key) return &MapValue(i);
  }
  return nullptr;
}

const CborValue* CborValue::Find(const std::string& key) const {
  if (type_ != CborType::kMap) return nullptr;
  for (size_t i = 0; i < MapSize(); ++i) {
    const CborValue& k = MapKey(i);
    if (k.IsText() && k.data_.size() == key.size() &&
        std::equal(k.data_.begin(), k.data_.end(), key.begin()))
      return &MapValue(i);
  }
  return nullptr;
}

bool CborValue::operator==(const CborValue& other) const {
  return type_ == other.type_ && number_ == other.number_ && data_ == other.data_ &&
         items_ == other.items_;
}
