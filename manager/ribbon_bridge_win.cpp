#include "manager/ribbon_bridge_win.h"

#include "manager/ribbon/ribbon.h"

namespace ostrel {

namespace {
// The WM_RIBBON value is registered during static initialisation, before
// WinMain runs.
const UINT gRibbonMessageAtStart = RibbonMessage();
}  // namespace

UINT RibbonWindowMessage() { return gRibbonMessageAtStart; }

bool StartRibbon(HWND mainWindow) {
  // One host per main window, never freed: the framework may call back until
  // the process ends.
  RibbonHost* host = new RibbonHost();
  host->ownerWindow = mainWindow;
  if (!CreateRibbon(host)) return false;
  return LoadRibbon(host);
}

bool ReadRibbonEvent(WPARAM, LPARAM lParam, RibbonEventFields* fields, int* height) {
  if (lParam == 0 || gRibbonMessageAtStart == 0) return false;
  const RibbonEvent& event = *reinterpret_cast<const RibbonEvent*>(lParam);
  fields->id = event.id;
  fields->commandType = event.commandType;
  fields->viewType = event.viewType;
  fields->viewVerb = event.viewVerb;
  fields->executionVerb = event.executionVerb;
  fields->hasKey = event.key != nullptr;
  fields->isUpdateProperty = event.isUpdateProperty != 0;
  fields->hasRibbonView = event.host != nullptr && event.host->ribbonView != nullptr;
  *height = 0;
  if (fields->hasRibbonView && IsRibbonSizeEvent(event)) {
    UINT32 reported = 0;
    if (ReadRibbonHeight(event, &reported)) *height = static_cast<int>(reported);
  }
  return true;
}

}  // namespace ostrel
