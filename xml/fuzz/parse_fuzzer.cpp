// Feeds arbitrary bytes to the parser the way a users file reaches it:
// decoded from a file (byte-order marks, UTF-16) and parsed, then written
// out and read back, and its binary values decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/marklet.h"
#include "xml/parser.h"
#include "xml/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The bulk scans of the parser must not change what it builds.
  Marklet::XMLDocument fast;
  Marklet::XMLDocument slow;
  const int fastStatus = Marklet::ParseDocument(fast, bytes.data(), bytes.size());
  const int slowStatus = Marklet::ParseDocumentBytewise(slow, bytes.data(), bytes.size());
  if (fastStatus != slowStatus || fast.RootClosed() != slow.RootClosed()) std::abort();
  std::string fastText, slowText;
  fast.GetRootElement().Serialize(fastText, true, 0);
  slow.GetRootElement().Serialize(slowText, true, 0);
  if (fastText != slowText || fast.Serialize() != slow.Serialize()) std::abort();

  const std::string text = Marklet::DecodeFileText(bytes);
  Marklet::XMLDocument doc(text.data(), text.size());
  const std::string written = doc.Serialize();
  Marklet::XMLDocument again(written.data(), written.size());
  again.Serialize();

  auto& root = doc.GetRootElement();
  for (const auto& variable : root.GetVariables()) variable->GetBinaryValue();
  if (auto users = root.FindElement("users")) {
    for (const auto& u : users->GetChildren()) {
      if (auto p = u->FindVariable("p")) p->GetBinaryValue();
    }
  }
  return 0;
}
