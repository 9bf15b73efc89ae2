// Test builds only (never in a release; the release check counts exports):
// lets the logon-host simulation see what keeps the module loaded.
#include <windows.h>

#include "provider/module_use.h"

extern "C" __declspec(dllexport) void __stdcall OstrelTestModuleUse(long* tiles, long* watchers,
                                                                   long* openDevices) {
  const ostrel::ModuleUse& use = ostrel::CurrentModuleUse();
  if (tiles != nullptr) *tiles = use.tiles.load();
  if (watchers != nullptr) *watchers = use.watchers.load();
  if (openDevices != nullptr) *openDevices = use.openDevices.load();
}
