// Drives the Windows update code for the scenario script
// (wine_update_scenarios.sh). Prints one line of results per command.
//
//   update_probe pass <endpoint> <installed file>
//       check=<hex> differential=<hex> full=<hex> updated=<0|1> ended=<ms>
//       (ended: when the pass returned, in milliseconds since 1970), then
//       each diagnostics line of the pass as "diagnostics <ms>: <line>"
//   update_probe pass-tamper <endpoint> <installed file>
//       a pass whose staged file is attacked after its checks (the test
//       build's afterCheck hook): first the lines "staging=<SDDL of the
//       staging folder's DACL>", "tamper-write=<error>" (opening it for
//       writing), "tamper-replace=<error>" (moving another file over it)
//       and "tamper-rename=<error>" (renaming it away), 0 where the attempt
//       succeeded; then what "pass" prints
//   update_probe sddl <path>
//       sddl=<the DACL of the file or folder, as SDDL>
//   update_probe create <path>
//       created=<0|1>   (a new empty file with its folder's default security)
//   update_probe trust <file> [<installed file>]
//       authenticode=<hex> [update=<hex>]
//   update_probe add-root <certificate.der>
//       root=<0|1>   (adds a root certificate to the machine's root store)
//   update_probe post <url> [name=value ...]
//       post=<hex> bytes=<n>, then the answer's body
#include <windows.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "update/update_pass_win.h"

namespace {

unsigned long long NowMs() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return ((static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) - 116444736000000000ull) / 10000;
}

// The diagnostics lines of a pass, kept until its result line is printed.
struct DiagnosticsLog {
  CRITICAL_SECTION lock;
  std::string lines;
};

void KeepLine(const char* line, void* context) {
  auto& log = *static_cast<DiagnosticsLog*>(context);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "diagnostics %llu: ", NowMs());
  EnterCriticalSection(&log.lock);
  log.lines += std::string(stamp) + line + "\n";
  LeaveCriticalSection(&log.lock);
}

std::u16string Arg(const wchar_t* text) { return AsU16(text); }

// The DACL of `path` as SDDL ("?" followed by the error when unreadable).
std::string DaclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return "?" + std::to_string(read);
  LPWSTR text = nullptr;
  std::string sddl = "?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    for (const wchar_t* c = text; *c != 0; ++c) sddl.push_back(static_cast<char>(*c));
    sddl.erase(0, 1);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// What the afterCheck hook of pass-tamper saw, printed before the pass's
// own lines.
std::string g_tamperLines;

#ifdef OSTREL_TEST_SEAMS

void TamperWithStagedFile(const std::u16string& staged) {
  const std::wstring path(reinterpret_cast<const wchar_t*>(staged.c_str()));
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  g_tamperLines += "staging=" + DaclText(folder) + "\n";
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (writer != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(writer, "tampered", 8, &written, nullptr);
    CloseHandle(writer);
  }
  g_tamperLines += "tamper-write=" + std::to_string(error) + "\n";
  const std::wstring other = path + L".other";
  HANDLE made = CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(made, "MZ tampered", 11, &written, nullptr);
    CloseHandle(made);
  }
  error = MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
  g_tamperLines += "tamper-replace=" + std::to_string(error) + "\n";
  DeleteFileW(other.c_str());
  const std::wstring away = path + L".away";
  error = MoveFileExW(path.c_str(), away.c_str(), 0) ? 0 : GetLastError();
  g_tamperLines += "tamper-rename=" + std::to_string(error) + "\n";
}
#endif

int AddRoot(const wchar_t* path) {
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return 1;
  std::vector<BYTE> der(65536);
  der.resize(fread(der.data(), 1, der.size(), file));
  fclose(file);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  const bool added = store != nullptr &&
                     CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store) CertCloseStore(store, 0);
  std::printf("root=%d\n", added ? 1 : 0);
  return added ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argv[1];
  if ((command == L"pass" || command == L"pass-tamper") && argc == 4) {
#ifdef OSTREL_TEST_SEAMS
    if (command == L"pass-tamper") update::SetAfterCheckHook(TamperWithStagedFile);
#else
    if (command == L"pass-tamper") return 2;
#endif
    DiagnosticsLog log;
    InitializeCriticalSection(&log.lock);
    ostrel::SetDiagnosticsSink(KeepLine, &log);
    const update::UpdatePassResult result = update::RunUpdatePassOn(Arg(argv[2]), Arg(argv[3]));
    const unsigned long long ended = NowMs();
    ostrel::SetDiagnosticsSink(nullptr, nullptr);
    std::fputs(g_tamperLines.c_str(), stdout);
    std::printf("check=%08X differential=%08X full=%08X updated=%d ended=%llu\n", static_cast<unsigned>(result.check),
                static_cast<unsigned>(result.differential), static_cast<unsigned>(result.fullPackage),
                result.updated ? 1 : 0, ended);
    std::fputs(log.lines.c_str(), stdout);
    DeleteCriticalSection(&log.lock);
    return 0;
  }
  if (command == L"trust") {
    std::printf("authenticode=%08X", static_cast<unsigned>(update::VerifyAuthenticode(Arg(argv[2]))));
    if (argc > 3) {
      update::OsFile file = update::OsFile::OpenRead(Arg(argv[2]));
      std::printf(" update=%08X", static_cast<unsigned>(update::VerifyUpdateTrust(file, Arg(argv[2]), Arg(argv[3]))));
    }
    std::printf("\n");
    return 0;
  }
  if (command == L"add-root") return AddRoot(argv[2]);
  if (command == L"sddl") {
    std::printf("sddl=%s\n", DaclText(argv[2]).c_str());
    return 0;
  }
  if (command == L"create") {
    HANDLE made = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("created=%d\n", made != INVALID_HANDLE_VALUE ? 1 : 0);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    return 0;
  }
  if (command == L"post") {
    update::UpdateContext context;
    context.answerLimit = 1 << 20;
    std::vector<update::FormField> fields;
    for (int i = 3; i < argc; ++i) {
      const std::u16string pair = Arg(argv[i]);
      const size_t eq = pair.find(u'=');
      fields.push_back({pair.substr(0, eq), eq == std::u16string::npos ? u"" : pair.substr(eq + 1), 0});
    }
    std::vector<uint8_t> body;
    const int32_t result = update::PostForm(context, Arg(argv[2]), fields, false, &body);
    std::printf("post=%08X bytes=%u\n", static_cast<unsigned>(result), static_cast<unsigned>(body.size()));
    std::fwrite(body.data(), 1, body.size(), stdout);
    return 0;
  }
  return 2;
}
