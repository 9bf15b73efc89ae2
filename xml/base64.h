// Base64 coders for binary values (RFC 4648 alphabet, "=" padding).
// The encoder breaks its output with CR LF after every 72 characters, the
// form in which binary attributes are stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Marklet {

// A coder that is fed input in ranges and then finished.
class MimeCoder {
 public:
  // Codes `length` bytes of input; may be called repeatedly.
  virtual void Code(const uint8_t* input, size_t length) = 0;
  // Codes what is left over from the last range. Call once, at the end.
  virtual void Finish() = 0;
  virtual ~MimeCoder() = default;
};

class Base64Encoder : public MimeCoder {
 public:
  void Code(const uint8_t* input, size_t length) override;
  // Writes a final group of one or two bytes, padded, with no line break.
  void Finish() override;
  // Characters written so far.
  const std::string& GetText() const { return text; }
  std::string TakeText() { return std::move(text); }

 private:
  void PutGroup(uint32_t triple);

  std::string text;
  uint8_t held[3] = {0, 0, 0};
  size_t heldCount = 0;
  size_t lineLength = 0;
};

class Base64Decoder : public MimeCoder {
 public:
  // Characters outside the alphabet (CR, LF, spaces, ...) are skipped and
  // counted. "=" in the third or fourth place of a group ends the group
  // with one or two bytes.
  void Code(const uint8_t* input, size_t length) override;
  // Decodes an unpadded final group of two or three characters.
  void Finish() override;
  const std::vector<uint8_t>& GetBytes() const { return bytes; }
  std::vector<uint8_t> TakeBytes() { return std::move(bytes); }
  size_t GetSkippedCount() const { return skipped; }

 private:
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  size_t groupCount = 0;
  size_t skipped = 0;
};

// One-call forms of the coders above.
std::string Base64Encode(const void* bytes, size_t length);
std::vector<uint8_t> Base64Decode(const char* text, size_t length);

}  // namespace Marklet
