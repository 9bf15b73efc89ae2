#include "key/hid_report_descriptor.h"

namespace {

// Item types and the tags this reader looks at.
constexpr uint8_t kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2;
constexpr uint8_t kTagCollection = 0xA, kTagEndCollection = 0xC;
constexpr uint8_t kTagUsagePage = 0x0, kTagPush = 0xA, kTagPop = 0xB;
constexpr uint8_t kTagUsage = 0x0;
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr int kPushDepth = 8;

uint32_t LittleEndian(const uint8_t* bytes, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace

bool ParseTopLevelUsage(const uint8_t* descriptor, size_t length, HidTopLevelUsage* usage) noexcept {
  if (descriptor == nullptr || usage == nullptr) return false;
  uint32_t page = 0;
  uint32_t pushed[kPushDepth] = {};
  int pushes = 0;
  bool haveUsage = false;
  uint32_t lastUsage = 0;
  int depth = 0;
  size_t at = 0;
  while (at < length) {
    const uint8_t prefix = descriptor[at];
    if (prefix == kLongItemPrefix) {
      // Long item: size byte, tag byte, then the data; never a usage.
      if (length - at < 3) return false;
      const size_t size = descriptor[at + 1];
      if (length - at - 3 < size) return false;
      at += 3 + size;
      continue;
    }
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (length - at - 1 < size) return false;
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    const uint32_t data = LittleEndian(descriptor + at + 1, size);
    at += 1 + size;
    if (type == kTypeGlobal) {
      if (tag == kTagUsagePage) {
        page = data;
      } else if (tag == kTagPush && pushes < kPushDepth) {
        pushed[pushes++] = page;
      } else if (tag == kTagPop && pushes > 0) {
        page = pushed[--pushes];
      }
    } else if (type == kTypeLocal) {
      if (tag == kTagUsage) {
        haveUsage = true;
        lastUsage = size == 4 ? data : ((page & 0xFFFF) << 16) | (data & 0xFFFF);
      }
    } else if (type == kTypeMain) {
      if (tag == kTagCollection) {
        if (depth == 0 && haveUsage) {
          usage->usagePage = static_cast<uint16_t>(lastUsage >> 16);
          usage->usage = static_cast<uint16_t>(lastUsage & 0xFFFF);
          return true;
        }
        ++depth;
      } else if (tag == kTagEndCollection && depth > 0) {
        --depth;
      }
      // Local items last until the next main item.
      haveUsage = false;
    }
  }
  return false;
}
