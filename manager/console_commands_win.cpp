#include "manager/console_commands_win.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <string>

#include "common/diagnostics.h"
#include "common/utf_convert.h"
#include "common/wide.h"
#include "key/key_service_protocol.h"
#include "registration/provider_registration.h"
#include "manager/users_file_commands.h"
#include "store/users_store.h"

namespace ostrel {

namespace {

// Writes UTF-8 `text` to a standard handle: as wide text to a console (so
// that every character shows whatever the console's code page), as bytes to
// a file or pipe. A program of the GUI subsystem has no standard handles
// when started from a console; it reaches the console it was started from.
void Write(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    AttachConsole(ATTACH_PARENT_PROCESS);
    handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    SetStdHandle(which, handle);
  }
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::u16string wide = Utf8ToUtf16(text);
    WriteConsoleW(handle, AsWide(wide.c_str()), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

void Out(const std::string& text) { Write(STD_OUTPUT_HANDLE, text); }
void Err(const std::string& text) { Write(STD_ERROR_HANDLE, text); }

// True when the process runs with an administrator's full rights.
bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    OSTREL_REPORT_FAILURE("OpenProcessToken", GetLastError());
    return false;
  }
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  if (!read) OSTREL_REPORT_FAILURE("GetTokenInformation", GetLastError());
  CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

// The Local users file lets only SYSTEM and Administrators in.
bool RefusedWithoutElevation(bool touchesLocal) {
  if (!touchesLocal || IsElevated()) return false;
  Err("ostrel: the Local users file needs an elevated prompt (Run as administrator)\n");
  return true;
}

// The program's standard handles.
class StandardStreams : public ConsoleStreams {
 public:
  void Out(const std::string& text) override { ostrel::Out(text); }
  void Err(const std::string& text) override { ostrel::Err(text); }
};

int List(const ConsoleCommand& command) {
  if (RefusedWithoutElevation(command.bothScopes || command.scope == CredentialKind::Local))
    return kExitRefused;
  StandardStreams streams;
  return ListUsersFiles(command, UsersFileOf, streams);
}

int Delete(const ConsoleCommand& command) {
  if (RefusedWithoutElevation(command.scope == CredentialKind::Local)) return kExitRefused;
  StandardStreams streams;
  return DeleteAccountEntries(command, UsersFileOf, streams);
}

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// "registered" when the class and the credential provider entry are there
// and the module file they name exists.
std::string ProviderState() {
  wchar_t classId[40] = {};
  StringFromGUID2(kProviderClassId, classId, 40);
  const bool classKey = KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + classId + L"\\InprocServer32");
  const bool entry = KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kCredentialProvidersKey) + classId);
  wchar_t modulePath[kProviderPathCapacity] = {};
  const bool module = InstalledModulePath(modulePath) &&
                      GetFileAttributesW(modulePath) != INVALID_FILE_ATTRIBUTES;
  if (classKey && entry && module) return "registered";
  if (!classKey && !entry) return module ? "not registered (module present)" : "not registered";
  return "incomplete (run ostrel.exe /INSTALL)";
}

std::string ServiceState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    OSTREL_REPORT_FAILURE("OpenSCManagerW", GetLastError());
    return "unknown";
  }
  std::string state = "unknown";
  SC_HANDLE service = OpenServiceW(manager, keyservice::kServiceName, SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      state = "not installed";
    } else {
      OSTREL_REPORT_FAILURE("OpenServiceW", error);
    }
  } else {
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status)) {
      switch (status.dwCurrentState) {
        case SERVICE_RUNNING: state = "running"; break;
        case SERVICE_STOPPED: state = "stopped"; break;
        case SERVICE_START_PENDING: state = "starting"; break;
        case SERVICE_STOP_PENDING: state = "stopping"; break;
        default: state = "paused"; break;
      }
    } else {
      OSTREL_REPORT_FAILURE("QueryServiceStatus", GetLastError());
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}

int Status(const wchar_t* version) {
  Out("provider\t" + ProviderState() + "\n");
  Out("key_service\t" + ServiceState() + "\n");
  Out("version\t" + Utf16ToUtf8(AsU16(version)) + "\n");
  return kExitSuccess;
}

}  // namespace

int RunConsoleCommand(const ConsoleCommand& command, const wchar_t* version) {
  switch (command.action) {
    case ConsoleAction::List: return List(command);
    case ConsoleAction::Delete: return Delete(command);
    case ConsoleAction::Status: return Status(version);
    case ConsoleAction::Help:
      Out(ConsoleUsage());
      return kExitSuccess;
    case ConsoleAction::Usage:
    case ConsoleAction::None:
      break;
  }
  Err("ostrel: " + command.problem + "\n" + ConsoleUsage());
  return kExitFailed;
}

}  // namespace ostrel
