// Arbitrary arguments through the console command parser and the listing's
// line format: the bytes are UTF-16 units (little-endian), arguments
// separated by a zero unit. Every parse must give one of the actions, a
// usage problem must say what was wrong, and a list line must hold exactly
// four tab-separated fields on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "manager/console_command.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> args(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(unit);
    }
  }
  if (size < 2) args.clear();
  const ConsoleCommand command = ParseConsoleCommand(args);
  if (command.action == ConsoleAction::Usage && command.problem.empty()) std::abort();
  if (command.action == ConsoleAction::Delete && command.user.empty()) std::abort();
  for (const std::u16string& arg : args) {
    const std::string line = ListLine(CredentialKind::Remote, arg, arg, arg);
    size_t tabs = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') ++tabs;
      if (line[i] == '\n' && i + 1 != line.size()) std::abort();
    }
    if (tabs != 3 || line.back() != '\n') std::abort();
  }
  return 0;
}
