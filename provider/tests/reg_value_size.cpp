// Test tool: prints "type=T size=N" for one registry value, so a script can
// check how a value is stored (reg query shows only the text).
// usage: reg_value_size ROOT\SUBKEY NAME     (ROOT: HKCR or HKLM)
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::printf("usage: reg_value_size ROOT\\SUBKEY NAME\n");
    return 2;
  }
  std::wstring path = argv[1];
  HKEY root = nullptr;
  if (path.rfind(L"HKCR\\", 0) == 0) {
    root = HKEY_CLASSES_ROOT;
  } else if (path.rfind(L"HKLM\\", 0) == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else {
    std::printf("unknown root\n");
    return 2;
  }
  path = path.substr(5);
  // RegQueryValueExW reports the stored size (RegGetValueW would count a
  // terminator it adds itself).
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  DWORD type = 0, size = 0;
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, argv[2], nullptr, &type, nullptr, &size);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    std::printf("error=%ld\n", static_cast<long>(status));
    return 1;
  }
  std::printf("type=%lu size=%lu\n", type, size);
  return 0;
}
