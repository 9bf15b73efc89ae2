#include "key/cbor_codec.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t length, const CborLimits& limits)
      : data_(data), length_(length), limits_(limits) {}

  CborStatus Item(CborValue* out, size_t depth);
  size_t Position() const { return position_; }

 private:
  // Reads the head of an item: major type and its argument.
  CborStatus Head(uint8_t* major, uint64_t* argument);
  CborStatus Count() {
    return ++items_ > limits_.maxItems ? CborStatus::kTooManyItems : CborStatus::kOk;
  }

  const uint8_t* data_;
  size_t length_;
  const CborLimits& limits_;
  size_t position_ = 0;
  size_t items_ = 0;
};

CborStatus Decoder::Head(uint8_t* major, uint64_t* argument) {
  if (position_ >= length_) return CborStatus::kTruncated;
  const uint8_t initial = data_[position_++];
  *major = static_cast<uint8_t>(initial >> 5);
  const uint8_t additional = initial & 0x1F;
  if (additional < 24) {
    *argument = additional;
    return CborStatus::kOk;
  }
  if (additional == 31) return CborStatus::kIndefiniteLength;
  if (additional > 27) return CborStatus::kReservedAdditional;
  const size_t size = size_t{1} << (additional - 24);
  if (length_ - position_ < size) return CborStatus::kTruncated;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = (value << 8) | data_[position_++];
  *argument = value;
  return CborStatus::kOk;
}

bool ValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Orders map keys (integers and text only) for the duplicate check.
bool KeyLess(const CborValue* a, const CborValue* b) {
  if (a->Type() != b->Type()) return a->Type() < b->Type();
  if (a->Number() != b->Number()) return a->Number() < b->Number();
  return a->Data() < b->Data();
}

CborStatus Decoder::Item(CborValue* out, size_t depth) {
  if (CborStatus s = Count(); s != CborStatus::kOk) return s;
  uint8_t major = 0;
  uint64_t argument = 0;
  if (CborStatus s = Head(&major, &argument); s != CborStatus::kOk) return s;
  switch (major) {
    case 0:
      *out = CborValue::Unsigned(argument);
      return CborStatus::kOk;
    case 1:
      *out = CborValue::NegativeEncoded(argument);
      return CborStatus::kOk;
    case 2:
    case 3: {
      if (argument > length_ - position_) return CborStatus::kTruncated;
      const uint8_t* start = data_ + position_;
      const size_t size = static_cast<size_t>(argument);
      position_ += size;
      if (major == 2) {
        *out = CborValue::Bytes(start, size);
        return CborStatus::kOk;
      }
      if (!ValidUtf8(start, size)) return CborStatus::kInvalidUtf8;
      *out = CborValue::Text(std::string(reinterpret_cast<const char*>(start), size));
      return CborStatus::kOk;
    }
    case 4:
    case 5: {
      if (depth >= limits_.maxDepth) return CborStatus::kTooDeep;
      // Every item takes at least one byte: a count beyond the bytes left
      // is truncated input, and is refused before anything is reserved.
      const uint64_t children = major == 4 ? argument : argument * 2;
      if (argument > length_ || children > length_ - position_) return CborStatus::kTruncated;
      if (children > limits_.maxItems) return CborStatus::kTooManyItems;
      CborValue container = major == 4 ? CborValue::Array() : CborValue::Map();
      for (uint64_t i = 0; i < argument; ++i) {
        CborValue first;
        if (CborStatus s = Item(&first, depth + 1); s != CborStatus::kOk) return s;
        if (major == 4) {
          container.Append(std::move(first));
          continue;
        }
        if (!first.IsInteger() && !first.IsText()) return CborStatus::kKeyNotSupported;
        CborValue second;
        if (CborStatus s = Item(&second, depth + 1); s != CborStatus::kOk) return s;
        container.Put(std::move(first), std::move(second));
      }
      if (major == 5 && container.MapSize() > 1) {
        std::vector<const CborValue*> keys;
        keys.reserve(container.MapSize());
        for (size_t i = 0; i < container.MapSize(); ++i) keys.push_back(&container.MapKey(i));
        std::sort(keys.begin(), keys.end(), KeyLess);
        for (size_t i = 1; i < keys.size(); ++i)
          if (*keys[i - 1] == *keys[i]) return CborStatus::kDuplicateKey;
      }
      *out = std::move(container);
      return CborStatus::kOk;
    }
    case 6:
      return CborStatus::kTagNotSupported;
    default:  // 7: simple values and floats
      if (argument == 20 || argument == 21) {
        *out = CborValue::Bool(argument == 21);
        return CborStatus::kOk;
      }
      if (argument == 22) {
        *out = CborValue::Null();
        return CborStatus::kOk;
      }
      return CborStatus::kSimpleNotSupported;
  }
}

void Head(uint8_t major, uint64_t argument, std::vector<uint8_t>* out) {
  const uint8_t type = static_cast<uint8_t>(major << 5);
  if (argument < 24) {
    out->push_back(static_cast<uint8_t>(type | argument));
    return;
  }
  int bytes = 8;
  uint8_t additional = 27;
  if (argument <= 0xFF) {
    bytes = 1;
    additional = 24;
  } else if (argument <= 0xFFFF) {
    bytes = 2;
    additional = 25;
  } else if (argument <= 0xFFFFFFFF) {
    bytes = 4;
    additional = 26;
  }
  out->push_back(static_cast<uint8_t>(type | additional));
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(argument >> (8 * i)));
}

// Canonical key order: major type, then length of the encoding, then bytes.
bool CanonicalLess(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const int majorA = a.empty() ? 0 : a[0] >> 5;
  const int majorB = b.empty() ? 0 : b[0] >> 5;
  if (majorA != majorB) return majorA < majorB;
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void Encode(const CborValue& value, std::vector<uint8_t>* out) {
  switch (value.Type()) {
    case CborType::kUnsigned:
      Head(0, value.Number(), out);
      return;
    case CborType::kNegative:
      Head(1, value.Number(), out);
      return;
    case CborType::kBytes:
    case CborType::kText:
      Head(value.IsBytes() ? 2 : 3, value.Data().size(), out);
      out->insert(out->end(), value.Data().begin(), value.Data().end());
      return;
    case CborType::kArray:
      Head(4, value.Items().size(), out);
      for (const CborValue& item : value.Items()) Encode(item, out);
      return;
    case CborType::kMap: {
      std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> entries(value.MapSize());
      for (size_t i = 0; i < value.MapSize(); ++i) {
        Encode(value.MapKey(i), &entries[i].first);
        Encode(value.MapValue(i), &entries[i].second);
      }
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return CanonicalLess(a.first, b.first); });
      Head(5, entries.size(), out);
      for (const auto& entry : entries) {
        out->insert(out->end(), entry.first.begin(), entry.first.end());
        out->insert(out->end(), entry.second.begin(), entry.second.end());
      }
      return;
    }
    case CborType::kFalse:
      out->push_back(0xF4);
      return;
    case CborType::kTrue:
      out->push_back(0xF5);
      return;
    case CborType::kNull:
      out->push_back(0xF6);
      return;
  }
}

}  // namespace

const char* CborStatusDescription(CborStatus status) noexcept {
  switch (status) {
    case CborStatus::kOk: return "no error";
    case CborStatus::kEmpty: return "no data";
    case CborStatus::kTruncated: return "the data ends inside an item";
    case CborStatus::kTrailingBytes: return "bytes follow the item";
    case CborStatus::kIndefiniteLength: return "indefinite length";
    case CborStatus::kReservedAdditional: return "reserved additional information";
    case CborStatus::kTagNotSupported: return "tags are not supported";
    case CborStatus::kSimpleNotSupported: return "floating-point and simple values are not supported";
    case CborStatus::kTooDeep: return "nested too deeply";
    case CborStatus::kTooManyItems: return "too many items";
    case CborStatus::kTooLarge: return "too large";
    case CborStatus::kInvalidUtf8: return "text that is not UTF-8";
    case CborStatus::kKeyNotSupported: return "a map key that is neither an integer nor text";
    case CborStatus::kDuplicateKey: return "a map key appears twice";
    case CborStatus::kOutOfMemory: return "out of memory";
  }
  return "unknown status";
}

CborStatus DecodeCborPrefix(const uint8_t* data, size_t length, CborValue* out, size_t* consumed,
                            const CborLimits& limits) noexcept {
  *consumed = 0;
  if (length == 0 || data == nullptr) return CborStatus::kEmpty;
  if (length > limits.maxBytes) return CborStatus::kTooLarge;
  try {
    Decoder decoder(data, length, limits);
    CborValue value;
    const CborStatus status = decoder.Item(&value, 0);
    if (status != CborStatus::kOk) return status;
    *out = std::move(value);
    *consumed = decoder.Position();
    return CborStatus::kOk;
  } catch (const std::bad_alloc&) {
    return CborStatus::kOutOfMemory;
  }
}

CborStatus DecodeCbor(const uint8_t* data, size_t length, CborValue* out,
                      const CborLimits& limits) noexcept {
  size_t consumed = 0;
  CborValue value;
  const CborStatus status = DecodeCborPrefix(data, length, &value, &consumed, limits);
  if (status != CborStatus::kOk) return status;
  if (consumed != length) return CborStatus::kTrailingBytes;
  *out = std::move(value);
  return CborStatus::kOk;
}

bool EncodeCbor(const CborValue& value, std::vector<uint8_t>* out) noexcept {
  try {
    Encode(value, out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
