// Which action a command identifier selects, and which ribbon events are
// commands. Knows no window: the actions are an interface the main window
// implements.
#pragma once

#include <cstdint>

namespace ostrel {

// The main window's actions, one per command.
class ManagerActions {
 public:
  virtual ~ManagerActions() = default;
  virtual void AddCredentials() = 0;
  virtual void ReadUsers() = 0;
  virtual void InstallProvider() = 0;
  virtual void UninstallProvider() = 0;
  virtual void TestInUI() = 0;
  virtual void TestInLogin() = 0;
  virtual void VisitWebsite() = 0;
  virtual void About() = 0;
};

// Runs the action of command `id`. Returns false (and does nothing) for an
// identifier that selects no action.
bool DispatchCommand(unsigned id, ManagerActions& actions);

// The fields of a ribbon event that decide what it means.
struct RibbonEventFields {
  uint32_t id = 0;
  uint32_t commandType = 0;    // UI_COMMANDTYPE
  uint32_t viewType = 0;       // UI_VIEWTYPE
  uint32_t viewVerb = 0;       // UI_VIEWVERB
  uint32_t executionVerb = 0;  // UI_EXECUTIONVERB
  bool hasKey = false;         // a property key came with the event
  bool hasRibbonView = false;  // the host holds the ribbon view
  bool isUpdateProperty = false;
};

enum class RibbonEventMeaning {
  Ignored,
  Resize,   // the ribbon reported a new size: read its height, lay out again
  Command,  // a button was pressed: dispatch `id`
};

// A size event (view type 1, verb 2) counts only with a ribbon view; a
// command is an execute verb (0) of an action (type 2) without property key.
RibbonEventMeaning ClassifyRibbonEvent(const RibbonEventFields& event);

}  // namespace ostrel
