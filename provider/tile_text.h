// The texts a tile shows: its title, its prompt, and the explanation given
// when its stored password cannot be read here.
#pragma once

#include <string>

namespace ostrel {

constexpr char16_t kPromptInsertKey[] = u"Insert Yubico U2F Key";
constexpr char16_t kPromptPressButton[] = u"Press the button in Yubico U2F Key";
constexpr char16_t kUnreadablePasswordText[] =
    u"The stored credentials for this account can't be read on this computer. Enrol the key again in Ostrel.";
constexpr char16_t kCounterWentBackText[] =
    u"The key's signature counter went backwards: this key may have been copied. Ostrel did not log on.";

// The title of an entry: the user name alone when the entry's domain is empty
// or equals `computerName` exactly (letter case counts); otherwise the
// domain, a backslash and the user name.
std::u16string TileTitle(const std::u16string& domain, const std::u16string& user,
                         const std::u16string& computerName);

// The prompt for a key that is (or is not) plugged in.
inline const char16_t* TilePrompt(bool keyPresent) { return keyPresent ? kPromptPressButton : kPromptInsertKey; }

}  // namespace ostrel
