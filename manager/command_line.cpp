/*
 * Compares the whole command line against /uninstall and /install with ASCII case folding;
 * anything else opens the window.
 */
#include "manager/command_line.h"

namespace ostrel {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lowerWord` must already be lower case. Both strings must end
// together, so "/install x" does not match.
bool EqualsIgnoringCase(const char* text, const char* lowerWord) {
  for (; *text != '\0' && *lowerWord != '\0'; ++text, ++lowerWord)
    if (LowerAscii(*text) != *lowerWord) return false;
  return *text == '\0' && *lowerWord == '\0';
}

}  // namespace

CommandLineMode ParseCommandLine(const char* commandLine) {
  if (commandLine == nullptr) return CommandLineMode::Window;
  if (EqualsIgnoringCase(commandLine, "/uninstall")) return CommandLineMode::Uninstall;
  if (EqualsIgnoringCase(commandLine, "/install")) return CommandLineMode::Install;
  return CommandLineMode::Window;
}

}  // namespace ostrel
