// Checks the two deliverables of this build as Windows loads them: the
// manager carries the logon component byte for byte, the component loads and
// exports its entry points, and the manager's window opens and closes.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::wstring kBinDir = L"" OSTREL_DELIVERABLES_DIR;

std::vector<char> ReadWholeFile(const std::wstring& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

TEST(Deliverables, ManagerCarriesTheLogonComponentAsDataFl) {
  ModuleHandle manager(LoadLibraryExW((kBinDir + L"/ostrel.exe").c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_NE(manager, nullptr) << GetLastError();
  HRSRC resource = FindResourceW(manager.get(), L"FL", L"DATA");
  ASSERT_NE(resource, nullptr);
  DWORD size = SizeofResource(manager.get(), resource);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(manager.get(), resource)));
  ASSERT_NE(bytes, nullptr);
  std::vector<char> dll = ReadWholeFile(kBinDir + L"/ostrelcp.dll");
  ASSERT_FALSE(dll.empty());
  EXPECT_EQ(std::vector<char>(bytes, bytes + size), dll);
}

TEST(Deliverables, LogonComponentLoadsWithItsEntryPoints) {
  ModuleHandle component(LoadLibraryW((kBinDir + L"/ostrelcp.dll").c_str()));
  ASSERT_NE(component, nullptr) << GetLastError();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(GetProcAddress(component.get(), name), nullptr) << name;
  }
  using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto getClassObject =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(component.get(), "DllGetClassObject")));
  ASSERT_NE(getClassObject, nullptr);
  EXPECT_EQ(getClassObject(GUID_NULL, IID_IUnknown, nullptr), E_POINTER);
}

BOOL CALLBACK FindManagerWindow(HWND window, LPARAM found) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 63);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  auto* target = reinterpret_cast<std::pair<DWORD, HWND>*>(found);
  if (process == target->first && std::wstring(title) == L"Ostrel") {
    target->second = window;
    return FALSE;
  }
  return TRUE;
}

TEST(Deliverables, ManagerWindowOpensAndCloses) {
  std::wstring commandLine = L"\"" + kBinDir + L"/ostrel.exe\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process))
      << GetLastError();
  std::pair<DWORD, HWND> found(process.dwProcessId, nullptr);
  for (int attempt = 0; attempt < 200 && found.second == nullptr; ++attempt) {
    Sleep(100);
    EnumWindows(FindManagerWindow, reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_NE(found.second, nullptr) << "the manager's window did not appear";
  PostMessageW(found.second, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace
