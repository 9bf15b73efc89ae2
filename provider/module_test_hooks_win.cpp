// Test builds only (never in a release; the release check counts exports):
// lets the logon-host simulation and the module test see what keeps the
// module loaded, stand in for a watcher's verified touch, and move the
// confirmation's clock.
#include <windows.h>

#include "provider/module_use.h"
#include "provider/provider.h"
#include "provider/users_file_stamp.h"

extern "C" __declspec(dllexport) void __stdcall OstrelTestModuleUse(long* tiles, long* watchers,
                                                                   long* openDevices) {
  const ostrel::ModuleUse& use = ostrel::CurrentModuleUse();
  if (tiles != nullptr) *tiles = use.tiles.load();
  if (watchers != nullptr) *watchers = use.watchers.load();
  if (openDevices != nullptr) *openDevices = use.openDevices.load();
}

// As a watcher does after a verified touch of the key of entry `index` of
// the current scenario's users file, with signature counter `counter`.
extern "C" __declspec(dllexport) void __stdcall OstrelTestConfirmTouch(long index, unsigned long counter) {
  ostrel::MyCP& provider = ostrel::MyCP::Instance();
  provider.Channel().Confirm(static_cast<int32_t>(index),
                             ostrel::StampUsersFile(ostrel::KindOfScenario(provider.Scenario())),
                             static_cast<uint32_t>(counter));
}

// Moves the confirmations' clock `ms` milliseconds further ahead.
extern "C" __declspec(dllexport) void __stdcall OstrelTestAdvanceClock(long ms) {
  ostrel::g_testClockAheadMs.fetch_add(ms);
}
