/*
 * Maps command identifiers to calls on ManagerActions and sorts ribbon events into resize, command
 * or ignored. The constants are the UI_* values that RibbonEventFields carries.
 */
#include "manager/command_dispatch.h"

#include "manager/ribbon/command_ids.h"

namespace ostrel {

namespace {
// A second identifier for "Visit Website", without a button.
constexpr unsigned kCmdVisitWebsiteAlias = 11703;
constexpr uint32_t kViewTypeRibbon = 1;
constexpr uint32_t kViewVerbSize = 2;
constexpr uint32_t kExecutionVerbExecute = 0;
constexpr uint32_t kCommandTypeAction = 2;
}  // namespace

bool DispatchCommand(unsigned id, ManagerActions& actions) {
  switch (id) {
    case kCmdAddCredentials: actions.AddCredentials(); return true;
    case kCmdReadUsers: actions.ReadUsers(); return true;
    case kCmdInstallProvider: actions.InstallProvider(); return true;
    case kCmdUninstallProvider: actions.UninstallProvider(); return true;
    case kCmdTestInUI: actions.TestInUI(); return true;
    case kCmdTestInLogin: actions.TestInLogin(); return true;
    case kCmdVisitWebsite:
    // Both website identifiers run the same action.
    case kCmdVisitWebsiteAlias: actions.VisitWebsite(); return true;
    case kCmdAboutOstrel: actions.About(); return true;
    default: return false;
  }
}

RibbonEventMeaning ClassifyRibbonEvent(const RibbonEventFields& event) {
  // A size event is tested first, so it never reaches the command test; without a ribbon view it
  // is ignored.
  if (event.viewType == kViewTypeRibbon && event.viewVerb == kViewVerbSize)
    return event.hasRibbonView ? RibbonEventMeaning::Resize : RibbonEventMeaning::Ignored;
  // Property updates and events that carry a property key are ignored, even when their verbs would
  // match an execute.
  if (event.isUpdateProperty || event.hasKey) return RibbonEventMeaning::Ignored;
  if (event.executionVerb == kExecutionVerbExecute && event.commandType == kCommandTypeAction)
    return RibbonEventMeaning::Command;
  return RibbonEventMeaning::Ignored;
}

}  // namespace ostrel
