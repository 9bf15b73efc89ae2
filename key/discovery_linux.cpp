// Linux: every /sys/class/hidraw/hidrawN node, in increasing N. Vendor and
// product come from the HID_ID line of the parent HID device's uevent file,
// "HID_ID=<bus>:<vendor>:<product>" in hex; the top-level usage from the
// parent's report_descriptor.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "key/hid_report_descriptor.h"
#include "key/system_hid_list.h"

namespace {

const char kHidrawClass[] = "/sys/class/hidraw";
// Report descriptors are at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxDescriptorBytes = 4096;

// The top-level usage from the descriptor file at `path`; zeros when the
// file cannot be read or holds no top-level collection.
HidTopLevelUsage UsageFromDescriptorFile(const std::string& path) {
  HidTopLevelUsage usage;
  std::ifstream file(path, std::ios::binary);
  if (!file) return usage;
  uint8_t bytes[kMaxDescriptorBytes];
  file.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
  const size_t length = static_cast<size_t>(file.gcount());
  if (!ParseTopLevelUsage(bytes, length, &usage)) usage = HidTopLevelUsage();
  return usage;
}

// Parses "HID_ID=0003:00001050:00000120" into vendor and product.
bool ParseHidId(const std::string& line, uint32_t* vendor, uint32_t* product) {
  const std::string key = "HID_ID=";
  if (line.compare(0, key.size(), key) != 0) return false;
  const size_t first = line.find(':', key.size());
  if (first == std::string::npos) return false;
  const size_t second = line.find(':', first + 1);
  if (second == std::string::npos) return false;
  const std::string vendorText = line.substr(first + 1, second - first - 1);
  const std::string productText = line.substr(second + 1);
  if (vendorText.empty() || productText.empty() || vendorText.size() > 8 || productText.size() > 8)
    return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(vendorText.c_str(), &end, 16);
  if (*end != '\0') return false;
  const unsigned long p = std::strtoul(productText.c_str(), &end, 16);
  if (*end != '\0') return false;
  *vendor = static_cast<uint32_t>(v);
  *product = static_cast<uint32_t>(p);
  return true;
}

}  // namespace

void EnumerateSystemHidDevices(std::vector<RawHidDevice>& list) {
  EnumerateHidrawNodes(kHidrawClass, list);
}

void EnumerateHidrawNodes(const std::string& classDir, std::vector<RawHidDevice>& list) {
  std::vector<std::pair<unsigned long, std::string>> nodes;
  if (DIR* dir = opendir(classDir.c_str())) {
    while (const struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.compare(0, 6, "hidraw") != 0 || name.size() == 6) continue;
      char* end = nullptr;
      if (name.find_first_not_of("0123456789", 6) != std::string::npos) continue;
      const unsigned long number = std::strtoul(name.c_str() + 6, &end, 10);
      nodes.emplace_back(number, name);
    }
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    std::ifstream uevent(classDir + "/" + node.second + "/device/uevent");
    std::string line;
    RawHidDevice device;
    bool known = false;
    while (std::getline(uevent, line))
      if (ParseHidId(line, &device.vendorId, &device.productId)) known = true;
    if (!known) continue;
    const HidTopLevelUsage usage = UsageFromDescriptorFile(classDir + "/" + node.second + "/device/report_descriptor");
    device.usagePage = usage.usagePage;
    device.usage = usage.usage;
    for (char c : "/dev/" + node.second) device.name.push_back(static_cast<char16_t>(c));
    list.push_back(device);
  }
}

void EnumerateSystemHidInterfaces(std::vector<RawHidDevice>& list) { EnumerateSystemHidDevices(list); }
