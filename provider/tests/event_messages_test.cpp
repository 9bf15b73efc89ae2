// The event source "Ostrel": the logon component carries a message for every
// event the programs raise, the source's registration names its message
// file, and each event can be raised (the wrapping test reads what Wine
// shows of ReportEventW).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/wide.h"

namespace {

using namespace ostrel;

struct EventCase {
  EventId id;
  std::vector<std::u16string> insertions;
};

const EventCase kEvents[] = {
    {EventId::kKeyLogon, {u"CORP", u"alice", u"logon"}},
    {EventId::kPasswordUnreadable, {u"CORP", u"bob", u"Remote"}},
    {EventId::kKeyAnswerRejected, {u"the key's signature over a logon challenge"}},
    {EventId::kUpdateInstalled, {u"C:\\Program Files\\Ostrel\\ostrel.exe", u"https://u.example/update/u.php"}},
    {EventId::kUpdateRefused,
     {u"C:\\Program Files\\Ostrel\\ostrel.exe", u"https://u.example/update/u.php", u"not signed"}},
    {EventId::kServiceRefused, {u"foreign application parameter"}},
};

struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

TEST(EventLog, EveryEventHasAMessageThatTakesItsInsertions) {
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(
      LoadLibraryExW(OSTREL_PROVIDER_DLL, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const EventCase& c : kEvents) {
    std::vector<DWORD_PTR> arguments;
    for (const std::u16string& text : c.insertions) arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    wchar_t text[2000] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module.get(),
                       static_cast<DWORD>(c.id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 2000,
                       reinterpret_cast<va_list*>(arguments.data()));
    ASSERT_GT(length, 0u) << "event " << static_cast<unsigned>(c.id) << ": " << GetLastError();
    const std::u16string message(AsU16(text));
    for (const std::u16string& insertion : c.insertions)
      EXPECT_NE(message.find(insertion), std::u16string::npos) << "event " << static_cast<unsigned>(c.id);
    EXPECT_EQ(message.find(u'%'), std::u16string::npos) << "event " << static_cast<unsigned>(c.id);
  }
}

TEST(EventLog, RegistrationNamesTheMessageFileAndIsRemoved) {
  const std::u16string file = u"C:\\windows\\system32\\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll";
  ASSERT_TRUE(RegisterEventSourceEntry(file));
  wchar_t data[1000] = {};
  DWORD size = sizeof(data);
  DWORD type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, AsWide(kEventSourceKey), L"EventMessageFile",
                         RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(std::u16string(AsU16(data)), file);
  DWORD types = 0;
  size = sizeof(types);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, AsWide(kEventSourceKey), L"TypesSupported", RRF_RT_REG_DWORD,
                         nullptr, &types, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(types, 7u);

  RemoveEventSourceEntry();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsWide(kEventSourceKey), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  RemoveEventSourceEntry();  // again: nothing to remove is no failure
}

TEST(EventLog, RaisesEveryEvent) {
  for (const EventCase& c : kEvents) {
    switch (c.insertions.size()) {
      case 1: RaiseEvent(c.id, {c.insertions[0]}); break;
      case 2: RaiseEvent(c.id, {c.insertions[0], c.insertions[1]}); break;
      case 3: RaiseEvent(c.id, {c.insertions[0], c.insertions[1], c.insertions[2]}); break;
      default: FAIL() << "a case with " << c.insertions.size() << " insertions";
    }
  }
}

// A key that keeps answering wrongly, or a caller that keeps being
// refused, does not flood the log: the same event with the same texts is
// written once a minute; another text is another event.
TEST(EventLog, RepeatedRejectionsAreWrittenOnce) {
  for (int i = 0; i < 5; ++i) RaiseEvent(EventId::kKeyAnswerRejected, {u"the same rejection"});
  RaiseEvent(EventId::kKeyAnswerRejected, {u"another rejection"});
  for (int i = 0; i < 5; ++i) RaiseEvent(EventId::kServiceRefused, {u"the same refusal"});
  for (int i = 0; i < 2; ++i) RaiseEvent(EventId::kKeyLogon, {u"CORP", u"carol", u"unlock"});
}

}  // namespace
