#include "xml/base64.h"

namespace Marklet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 72;

// Six-bit value of each alphabet character; kNotInAlphabet for the others.
constexpr uint8_t kNotInAlphabet = 0xFF;
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (auto& v : value) v = kNotInAlphabet;
    for (uint8_t i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = i;
  }
};
constexpr DecodeTable kDecode;

}  // namespace

void Base64Encoder::PutGroup(uint32_t triple) {
  const char group[4] = {kAlphabet[(triple >> 18) & 63], kAlphabet[(triple >> 12) & 63],
                         kAlphabet[(triple >> 6) & 63], kAlphabet[triple & 63]};
  text.append(group, 4);
  lineLength += 4;
  if (lineLength == kLineLength) {
    text.append("\r\n", 2);
    lineLength = 0;
  }
}

void Base64Encoder::Code(const uint8_t* input, size_t length) {
  // Output: four characters per three bytes plus CR LF per 54 bytes.
  text.reserve(text.size() + (length + 2) / 3 * 4 + (length / 54 + 1) * 2);
  size_t i = 0;
  // Complete a group left over from the previous range first.
  if (heldCount > 0) {
    while (heldCount < 3 && i < length) held[heldCount++] = input[i++];
    if (heldCount < 3) return;
    PutGroup((uint32_t{held[0]} << 16) | (uint32_t{held[1]} << 8) | held[2]);
    heldCount = 0;
  }
  for (; i + 3 <= length; i += 3) {
    PutGroup((uint32_t{input[i]} << 16) | (uint32_t{input[i + 1]} << 8) | input[i + 2]);
  }
  // At most two bytes are left.
  for (size_t k = 0; k < 2 && i < length; ++k) {
    held[k] = input[i++];
    heldCount = k + 1;
  }
}

void Base64Encoder::Finish() {
  if (heldCount == 0) return;
  const uint32_t triple =
      (uint32_t{held[0]} << 16) | (heldCount == 2 ? uint32_t{held[1]} << 8 : 0);
  char group[4] = {kAlphabet[(triple >> 18) & 63], kAlphabet[(triple >> 12) & 63],
                   kAlphabet[(triple >> 6) & 63], '='};
  if (heldCount == 1) group[2] = '=';
  text.append(group, 4);
  heldCount = 0;
}

void Base64Decoder::Code(const uint8_t* input, size_t length) {
  bytes.reserve(bytes.size() + length / 4 * 3 + 3);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = input[i];
    const uint8_t v = kDecode.value[c];
    if (v != kNotInAlphabet) {
      group = (group << 6) | v;
      if (++groupCount == 4) {
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        bytes.push_back(static_cast<uint8_t>(group >> 8));
        bytes.push_back(static_cast<uint8_t>(group));
        group = 0;
        groupCount = 0;
      }
    } else if (c == '=' && groupCount == 2) {
      bytes.push_back(static_cast<uint8_t>(group >> 4));
      group = 0;
      groupCount = 0;
    } else if (c == '=' && groupCount == 3) {
      bytes.push_back(static_cast<uint8_t>(group >> 10));
      bytes.push_back(static_cast<uint8_t>(group >> 2));
      group = 0;
      groupCount = 0;
    } else {
      ++skipped;
    }
  }
}

void Base64Decoder::Finish() {
  if (groupCount == 2) {
    bytes.push_back(static_cast<uint8_t>(group >> 4));
  } else if (groupCount == 3) {
    bytes.push_back(static_cast<uint8_t>(group >> 10));
    bytes.push_back(static_cast<uint8_t>(group >> 2));
  }
  group = 0;
  groupCount = 0;
}

std::string Base64Encode(const void* bytes, size_t length) {
  Base64Encoder encoder;
  if (bytes != nullptr) encoder.Code(static_cast<const uint8_t*>(bytes), length);
  encoder.Finish();
  return encoder.TakeText();
}

std::vector<uint8_t> Base64Decode(const char* text, size_t length) {
  Base64Decoder decoder;
  if (text != nullptr) decoder.Code(reinterpret_cast<const uint8_t*>(text), length);
  decoder.Finish();
  return decoder.TakeBytes();
}

}  // namespace Marklet
