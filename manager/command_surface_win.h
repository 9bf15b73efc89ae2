// The command surface shown when the ribbon is not: a menu bar and a toolbar
// with the same commands, labels, images and shortcut texts, grouped as the
// ribbon groups them. Both send WM_COMMAND with the command's identifier.
#pragma once

#include <windows.h>

namespace ostrel {

// Attaches the menu bar and creates the toolbar (returned; null when it
// could not be created). Images come from the commands' bitmap resources;
// a missing one leaves its button without an image.
HWND CreateCommandSurface(HWND mainWindow, HINSTANCE instance);

// Answers the toolbar's tooltip request in `header` with the command's label
// and shortcut text. False when `header` is no such request.
bool CommandSurfaceTooltip(NMHDR* header);

// Height of the toolbar in pixels (0 when there is none).
int CommandSurfaceHeight(HWND toolbar);

}  // namespace ostrel
