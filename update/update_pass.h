// The manager's update pass: the one entry the main window starts. Defined
// by an update entry library (update_entry_win.cpp), which carries the
// endpoint the pass asks.
#pragma once

#ifdef _WIN32

#include <string>

// Runs one update pass: asks `endpoint` (empty: the endpoint the entry
// library carries) whether the running program
// is current and, when it is not, downloads (differentially first, then as a
// full package), verifies and swaps the program file, tells the user and ends
// the process with exit code 0. Returns silently when there is nothing to do
// or every method failed. Initialises COM for the calling thread itself.
// Meant for a thread of its own; touches no window state.
void RunUpdatePass(const std::u16string& endpoint);

// The same, in the shape of a C runtime thread start routine:
// _beginthread(RunUpdatePassThread, 0, new std::u16string(endpoint)); the
// pass takes ownership of the string (null: the carried endpoint).
void __cdecl RunUpdatePassThread(void* endpoint);

#endif
