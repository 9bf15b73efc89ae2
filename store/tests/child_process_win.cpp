#include "store/tests/child_process.h"

#include <windows.h>

#include "xml/utf_convert.h"

struct ChildProcess::State {
  HANDLE process = nullptr;
  int exitCode = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : state_(new State) {
  std::string line = "\"" + program + "\"";
  for (const std::string& a : arguments) line += " \"" + a + "\"";
  std::u16string wide = Marklet::Utf8ToUtf16(line);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(&wide[0]), nullptr, nullptr, FALSE, 0,
                     nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    state_->process = info.hProcess;
  }
}

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::started() const { return state_->process != nullptr; }

int ChildProcess::Wait() {
  if (state_->process != nullptr) {
    DWORD code = 0;
    if (WaitForSingleObject(state_->process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(state_->process, &code)) {
      state_->exitCode = static_cast<int>(code);
    }
    CloseHandle(state_->process);
    state_->process = nullptr;
  }
  return state_->exitCode;
}
