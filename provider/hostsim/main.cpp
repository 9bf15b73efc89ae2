// ostrel_logon_host: the logon-host simulation (test builds only). It plays
// the logon user interface's side of the conversation with ostrelcp.dll (see
// logon_host.h) beside the software key, started by run_with_softkey.sh
// (which sets OSTREL_SOFTU2F_TCP and OSTREL_SOFTU2F_CONTROL).
//
// Command line:
//
//   ostrel_logon_host --dll PATH --scenario NAME [--runs N] [--service PATH]
//       Runs one scripted scenario against the module at PATH with fresh
//       users files (both are deleted first). The LSA's package number comes
//       from the test seam: OSTREL_TEST_NEGOTIATE_PACKAGE, set to 77 when it
//       is not set already. Exit code 0 when every check passed; each failed
//       check prints a line starting "FAIL:". Scenarios:
//         touch-before  key plugged in before selection; the touch logs on
//         plug-after    key plugged in after selection; one notification
//                       without auto-logon, prompt changes, touch logs on
//         unlock        touch-before on the unlock screen (message type 7)
//         credui        credentials dialog: Remote file only, Local untouched
//         credui-key-denied  credentials dialog whose process cannot open
//                       the key: the watcher ends quietly
//         credui-service  (needs --service) credentials dialog whose
//                       process is refused the key (test switch
//                       OSTREL_TEST_DENY_DIRECT_KEY): the Remote entry
//                       logs on through the key service, installed and
//                       started through the service control manager
//         credui-service-stopped  (needs --service) the same with the
//                       service stopped: the tile asks for the key, the
//                       watcher ends quietly, nothing hangs
//         measure-credui  (needs --service) touch to serialization of a
//                       Remote entry in the credentials dialog, N runs
//                       opening the key directly, then N runs through the
//                       service; prints median and worst of each
//         foreign-key   a key that does not know the entry's handle
//         pull          key pulled after it was recognised
//         bad-password  an entry whose password blob does not open here
//         slow-release  deselect and release during a slow key exchange
//         measure       touch-before N times (--runs, default 50); prints
//                       the touch-to-serialization median and worst
//         measure-pass  the repeating part of a watcher pass (find the key:
//                       enumerate HID devices, read the users file) with 1
//                       and with 100 entries; prints the mean per pass
//         auto-tile     three entries, the key enrolled for the second: the
//                       key plugged in with no tile selected makes the second
//                       tile the default without a touch; the touch logs on;
//                       each entry is asked at most once (the key's check log)
//         auto-tile-unlock  auto-tile on the unlock screen (message type 7)
//         auto-tile-none  a key that holds none of the entries: nothing changes
//         other-maker   auto-tile with the key listed as another vendor's
//                       device with the FIDO usage page
//         counter-copy  a second logon whose answer carries the counter of the
//                       first (a copy of the key): no serialization, the
//                       status text; then a higher counter logs on and is stored
//         counter-zero  a key that always answers counter 0 logs on every time
//         counter-busy  the users file held by another process: the logon goes
//                       through without the counter write-back
//         measure-auto-tile  plug-in to the right tile's default N times
//                       (--runs, default 20); prints the median and worst
//         measure-counter  the time of the counter write-back (N write-backs
//                       to the Local file) beside the time of a whole logon
//
//   ostrel_logon_host --registered [--usage logon|unlock|credui] [--tile N] [--real-lsa]
//                     [--enrol DOMAIN USER PASSWORD]
//       Finds the provider the way Windows does, through the default value
//       of HKCR\CLSID\{69B51358-8181-4214-89C0-5104F42A39F8}\InprocServer32,
//       and runs one logon with the users files as they are (entries enrolled
//       with the same software key): plugs the key in, selects tile N
//       (default 0), touches the key and prints one line
//         logon domain=D user=U password=P type=T package=N
//       where D, U, P are UTF-8 with '%', ' ', '=' and control characters
//       written as %XX, T is the message type (2 or 7) and N the package
//       number. The relay's pipe takes the name of the users file's
//       preferred key when that is a pipe path. --real-lsa leaves the seam
//       unset. --enrol first adds an entry for the software key to the
//       scenario's users file (for a self-contained check of this mode).
//       Exit code 0 when a serialization came back.
#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/wide.h"
#include "key/discovery.h"
#include "key/registration_record.h"
#include "provider/hostsim/logon_host.h"
#include "provider/hostsim/service_rig.h"
#include "provider/hostsim/soft_key_rig.h"
#include "registration/provider_registration.h"
#include "provider/tile_text.h"
#include "store/users_file_io.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

using namespace hostsim;
using ostrel::CREDENTIAL_PROVIDER_USAGE_SCENARIO;

namespace {

constexpr ULONG kSeamPackage = 77;
constexpr uint32_t kWaitMs = 8000;

int g_failures = 0;
std::wstring g_dll;  // the module of --dll

void Check(bool condition, const char* what) {
  if (!condition) {
    ++g_failures;
    std::printf("FAIL: %s\n", what);
  } else {
    std::printf("ok: %s\n", what);
  }
  std::fflush(stdout);
}

std::wstring W(const std::u16string& text) { return std::wstring(AsWide(text)); }

// The block Windows expects, built independently from MinGW's
// KERB_INTERACTIVE_LOGON: header, then the three strings, Buffer fields
// holding offsets from the start of the block.
std::vector<uint8_t> ExpectedBlock(KERB_LOGON_SUBMIT_TYPE type, const std::wstring& domain, const std::wstring& user,
                                   const std::wstring& password) {
  const size_t header = sizeof(KERB_INTERACTIVE_LOGON);
  const size_t d = domain.size() * 2, u = user.size() * 2, p = password.size() * 2;
  std::vector<uint8_t> block(header + d + u + p, 0);
  KERB_INTERACTIVE_LOGON logon;
  std::memset(&logon, 0, sizeof(logon));
  logon.MessageType = type;
  logon.LogonDomainName.Length = logon.LogonDomainName.MaximumLength = static_cast<USHORT>(d);
  logon.LogonDomainName.Buffer = reinterpret_cast<PWSTR>(header);
  logon.UserName.Length = logon.UserName.MaximumLength = static_cast<USHORT>(u);
  logon.UserName.Buffer = reinterpret_cast<PWSTR>(header + d);
  logon.Password.Length = logon.Password.MaximumLength = static_cast<USHORT>(p);
  logon.Password.Buffer = reinterpret_cast<PWSTR>(header + d + u);
  std::memcpy(block.data(), &logon, header);
  std::memcpy(block.data() + header, domain.data(), d);
  std::memcpy(block.data() + header + d, user.data(), u);
  std::memcpy(block.data() + header + d + u, password.data(), p);
  return block;
}

// Reads the strings back out of a packed block; false when it is malformed.
bool ParseBlock(const std::vector<uint8_t>& block, ULONG* type, std::wstring* domain, std::wstring* user,
                std::wstring* password) {
  if (block.size() < sizeof(KERB_INTERACTIVE_LOGON)) return false;
  KERB_INTERACTIVE_LOGON logon;
  std::memcpy(&logon, block.data(), sizeof(logon));
  *type = logon.MessageType;
  auto take = [&block](const UNICODE_STRING& s, std::wstring* out) {
    const size_t offset = reinterpret_cast<size_t>(s.Buffer);
    if (offset > block.size() || s.Length > block.size() - offset || s.Length % 2 != 0) return false;
    out->assign(s.Length / 2, L'\0');
    std::memcpy(out->data(), block.data() + offset, s.Length);
    return true;
  };
  return take(logon.LogonDomainName, domain) && take(logon.UserName, user) && take(logon.Password, password);
}

std::string Escape(const std::wstring& text) {
  std::string out;
  for (unsigned char c : Narrow(text)) {
    if (c == '%' || c == ' ' || c == '=' || c < 0x20 || c == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void FreshUsersFiles() {
  for (CredentialKind kind : {CredentialKind::Local, CredentialKind::Remote}) {
    const std::u16string path = UsersFilePath(kind);
    if (!path.empty()) DeleteFileW(AsWide(path));
  }
  _putenv_s("OSTREL_SOFTU2F_DEVICE", "");
}

std::string FileBytes(const std::u16string& path) {
  std::string bytes;
  HANDLE file = CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool WriteBytes(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Replaces the password blob of the first entry with one that opens nowhere.
bool SpoilPasswordBlob(CredentialKind kind) {
  const std::u16string path = UsersFilePath(kind);
  std::string bytes = FileBytes(path);
  const size_t start = bytes.find(" p=\"");
  if (start == std::string::npos) return false;
  const size_t end = bytes.find('"', start + 4);
  if (end == std::string::npos) return false;
  bytes.replace(start + 4, end - start - 4, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  return WriteBytes(path, bytes);
}

bool KeyOpen(LogonHost& host) { return host.Use().openDevices == 1; }

// The user selects tile 0, which is not the default yet: the host enumerates
// again and selects the new default tile, whose watcher then runs.
void SelectFirstTile(LogonHost& host) {
  const int before = host.notifications();
  Check(host.Select(0) == S_FALSE, "selecting a tile that is not the default answers S_FALSE");
  Check(host.RunUntil([&] { return host.notifications() > before; }, kWaitMs), "the host enumerated again");
}

// Selects the first tile and checks that its watcher ends by itself (the
// key is there but cannot serve it). Returns the milliseconds it took.
long long SelectUntilWatcherEnds(LogonHost& host) {
  const Clock::time_point start = Clock::now();
  SelectFirstTile(host);
  const bool ended = host.RunUntil(
      [&] {
        const ModuleUseCounts use = host.Use();
        return use.tiles == 1 && use.watchers == 0;
      },
      kWaitMs);
  Check(ended, "the watcher ends by itself");
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits for the watcher to have opened and probed the key, then touches it.
// Returns the time of the touch.
Clock::time_point TouchWhenReady(LogonHost& host, SoftKeyRig& key) {
  Check(host.RunUntil([&] { return KeyOpen(host); }, kWaitMs), "the watcher opened the key");
  // The probe follows the opening at once; a touch before it would be
  // taken by the probe itself.
  host.RunFor(300);
  const Clock::time_point touched = Clock::now();
  Check(key.Touch(), "key touched");
  return touched;
}

bool WaitSerialization(LogonHost& host) {
  return host.RunUntil([&] { return host.serialization().asked; }, kWaitMs);
}

// The module lets itself be unloaded once everything is released.
void CheckUnloads(LogonHost& host) {
  host.End();
  const bool unloadable = host.RunUntil([&] { return host.CanUnloadNow() == S_OK; }, kWaitMs);
  Check(unloadable, "DllCanUnloadNow gives S_OK once everything is released");
}

void CheckLogon(LogonHost& host, KERB_LOGON_SUBMIT_TYPE type, const std::wstring& domain, const std::wstring& user,
                const std::wstring& password) {
  const SerializationResult& s = host.serialization();
  Check(s.result == S_OK, "GetSerialization returned S_OK");
  Check(s.response == ostrel::CPGSR_RETURN_CREDENTIAL_FINISHED, "response is CPGSR_RETURN_CREDENTIAL_FINISHED");
  Check(s.package == kSeamPackage, "package is the seam's number");
  Check(IsEqualGUID(s.clsid, ostrel::kProviderClassId), "CLSID is the provider's");
  Check(s.block == ExpectedBlock(type, domain, user, password), "block equals the independently packed logon");
}

// The host's own button on tile `index` (the dialog's OK, or a sign-in
// button the host drew itself) gives no credential and asks for the key.
void CheckRefused(LogonHost& host, size_t index, const std::wstring& prompt, const char* what) {
  host.ForgetSerialization();
  host.Submit(index);
  const SerializationResult& s = host.serialization();
  std::printf("-- %s\n", what);
  Check(s.asked && s.result == S_OK, "GetSerialization answered S_OK");
  Check(s.response == ostrel::CPGSR_NO_CREDENTIAL_NOT_FINISHED && s.block.empty(), "no credential");
  Check(s.statusText == prompt, "the status text asks for the key (no password was opened)");
  Check(s.icon == ostrel::CPSI_WARNING, "with the warning icon");
}

struct Rig {
  LogonHost host;
  SoftKeyRig key;
};

// Loads the module, starts the key and fresh users files.
bool Prepare(Rig& rig, const std::wstring& dll) {
  FreshUsersFiles();
  const std::wstring pipe = L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId());
  return rig.key.Start(pipe) && rig.host.Load(dll);
}

const std::wstring kDomain = L"CORP";
const std::wstring kUser = L"alice";
const std::wstring kPassword = L"S3cret pass!";

bool EnrolAlice(Rig& rig, CredentialKind kind = CredentialKind::Local, bool foreign = false) {
  return rig.key.Enrol(kind, u"CORP", u"alice", u"S3cret pass!", foreign);
}

void TouchBefore(Rig& rig, CREDENTIAL_PROVIDER_USAGE_SCENARIO usage, KERB_LOGON_SUBMIT_TYPE type) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(usage), "provider accepts the scenario");
  Check(rig.host.TileCount() == 1, "one tile");
  Check(rig.host.Title(0) == L"CORP\\alice", "title is domain\\user");
  Check(rig.host.Select(0) == S_FALSE, "selecting a tile that is not the default answers S_FALSE");
  TouchWhenReady(rig.host, rig.key);
  Check(rig.host.Prompt(0) == W(ostrel::kPromptPressButton), "prompt asks for the button");
  Check(WaitSerialization(rig.host), "the host asked for the serialization");
  CheckLogon(rig.host, type, kDomain, kUser, kPassword);
  CheckUnloads(rig.host);
}

void PlugAfter(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  Check(rig.host.Select(0) == S_FALSE, "selection makes the tile the default");
  rig.host.RunFor(1500);  // the watcher passes at least once without a key
  Check(rig.host.Prompt(0) == W(ostrel::kPromptInsertKey), "prompt asks for the key");
  const int before = rig.host.notifications();
  rig.key.PlugIn();
  Check(rig.host.RunUntil([&] { return rig.host.notifications() == before + 1; }, kWaitMs),
        "plugging the key in raises CredentialsChanged");
  Check(!rig.host.autoLogonSeen().empty() && !rig.host.autoLogonSeen().back(), "without auto-logon");
  Check(rig.host.Prompt(0) == W(ostrel::kPromptPressButton), "prompt changes to the button");
  TouchWhenReady(rig.host, rig.key);
  Check(rig.host.notifications() == before + 1, "exactly one notification before the touch");
  Check(WaitSerialization(rig.host), "the touch logs on");
  Check(rig.host.notifications() == before + 2 && rig.host.autoLogonSeen().back(),
        "the touch's notification carries auto-logon");
  CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  CheckUnloads(rig.host);
}

void CredUi(Rig& rig) {
  if (!rig.key.Enrol(CredentialKind::Local, u"CORP", u"local-user", u"local-pass")) return Check(false, "enrolment");
  if (!rig.key.Enrol(CredentialKind::Remote, u"FAR", u"remote-user", u"remote pass")) {
    return Check(false, "enrolment");
  }
  const std::u16string localPath = UsersFilePath(CredentialKind::Local);
  const std::string localBefore = FileBytes(localPath);
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_CREDUI), "provider accepts the credentials dialog");
  Check(rig.host.TileCount() == 1 && rig.host.Title(0) == L"FAR\\remote-user", "the tile is the Remote entry");
  rig.host.Select(0);
  TouchWhenReady(rig.host, rig.key);
  Check(WaitSerialization(rig.host), "the touch logs on");
  CheckLogon(rig.host, KerbInteractiveLogon, L"FAR", L"remote-user", L"remote pass");
  CheckUnloads(rig.host);
  Check(FileBytes(localPath) == localBefore, "the Local file is untouched (not re-protected)");
}

void ForeignKey(Rig& rig) {
  if (!EnrolAlice(rig, CredentialKind::Local, true)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  SelectUntilWatcherEnds(rig.host);
  rig.key.Touch();
  rig.host.RunFor(1200);
  Check(!rig.host.serialization().asked, "no serialization");
  Check(rig.host.notifications() == 1, "no notification besides the selection's");
  Check(rig.host.Use().openDevices == 0, "the key is closed");
  CheckRefused(rig.host, 0, W(ostrel::kPromptPressButton), "the tile after a failed answer");
  rig.key.control().Clear();
  CheckUnloads(rig.host);
}

// The credentials dialog runs the provider in the user's own process, which
// may not open the key's HID device: the key is listed but does not open.
void CredUiKeyDenied(Rig& rig) {
  if (!rig.key.Enrol(CredentialKind::Remote, u"FAR", u"remote-user", u"remote pass")) {
    return Check(false, "enrolment");
  }
  Check(SetPreferredKey(UsersFileOf(CredentialKind::Remote), u"\\\\.\\pipe\\ostrel-no-such-key"),
        "the preferred key is one this process cannot open");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_CREDUI), "provider accepts the credentials dialog");
  std::printf("the watcher ended %lld ms after the selection\n", SelectUntilWatcherEnds(rig.host));
  rig.key.Touch();
  rig.host.RunFor(1200);
  Check(!rig.host.serialization().asked, "no serialization");
  Check(rig.host.notifications() == 1, "no notification besides the selection's");
  rig.key.control().Clear();
  CheckUnloads(rig.host);
}

// The credentials dialog in a process that the system refuses the key
// (the test switch stands in for Windows 10 1903 and later): the Remote
// entry logs on through the key service, or, with the service stopped, the
// tile asks for the key and the watcher ends without a hang.
void CredUiService(Rig& rig, const std::wstring& serviceExe, bool serviceRuns) {
  if (serviceExe.empty()) return Check(false, "--service names ostrelsvc.exe");
  ServiceRig service;
  if (!service.Start(serviceExe)) return Check(false, "the key service runs");
  if (!rig.key.Enrol(CredentialKind::Remote, u"FAR", u"remote-user", u"remote pass")) {
    return Check(false, "enrolment");
  }
  if (!serviceRuns) Check(service.Stop(), "the key service is stopped");
  ServiceRig::ShowKey(rig.key.path());
  rig.key.PlugIn();
  _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", "1");
  Check(rig.host.Begin(ostrel::CPUS_CREDUI), "provider accepts the credentials dialog");
  Check(rig.host.TileCount() == 1 && rig.host.Title(0) == L"FAR\\remote-user", "the tile is the Remote entry");
  if (serviceRuns) {
    rig.host.Select(0);
    Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the watcher opened the key through the service");
    rig.host.RunFor(1000);  // the probe goes through the service first
    Check(rig.host.Prompt(0) == W(ostrel::kPromptPressButton), "prompt asks for the button");
    const Clock::time_point touched = Clock::now();
    Check(rig.key.Touch(), "key touched");
    Check(WaitSerialization(rig.host), "the touch logs on through the service");
    std::printf("touch to serialization through the service: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(rig.host.serialization().at - touched).count()));
    CheckLogon(rig.host, KerbInteractiveLogon, L"FAR", L"remote-user", L"remote pass");
  } else {
    std::printf("the watcher ended %lld ms after the selection\n", SelectUntilWatcherEnds(rig.host));
    Check(rig.host.Prompt(0) == W(ostrel::kPromptInsertKey), "prompt asks for the key");
    rig.key.Touch();
    rig.host.RunFor(1200);
    Check(!rig.host.serialization().asked, "no serialization");
    rig.key.control().Clear();
  }
  CheckUnloads(rig.host);
  _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", "");
}

// Touch to serialization of a Remote entry in the credentials dialog, `runs`
// times with the key opened directly and `runs` times through the service.
void MeasureCredUi(const std::wstring& dll, const std::wstring& serviceExe, int runs) {
  if (serviceExe.empty()) return Check(false, "--service names ostrelsvc.exe");
  SoftKeyRig key;
  ServiceRig service;
  FreshUsersFiles();
  if (!key.Start(L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId()))) return Check(false, "key");
  if (!service.Start(serviceExe)) return Check(false, "the key service runs");
  if (!key.Enrol(CredentialKind::Remote, u"FAR", u"remote-user", u"remote pass")) return Check(false, "enrolment");
  ServiceRig::ShowKey(key.path());
  key.PlugIn();
  for (const bool throughService : {false, true}) {
    _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", throughService ? "1" : "");
    std::vector<long long> latencies;
    for (int run = 0; run < runs; ++run) {
      LogonHost host;
      if (!host.Load(dll) || !host.Begin(ostrel::CPUS_CREDUI)) return Check(false, "host start");
      host.Select(0);
      if (!host.RunUntil([&] { return KeyOpen(host); }, kWaitMs)) return Check(false, "the key opened");
      host.RunFor(1000);
      const Clock::time_point touched = Clock::now();
      key.Touch();
      if (!WaitSerialization(host) || host.serialization().result != S_OK) return Check(false, "logon");
      latencies.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(host.serialization().at - touched).count());
      host.Deselect(0);
      host.End();
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("measure-credui %s: touch to GetSerialization over %d runs: median %.1f ms, worst %.1f ms\n",
                throughService ? "through the service" : "direct", runs, latencies[latencies.size() / 2] / 1000.0,
                latencies.back() / 1000.0);
  }
  _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", "");
}

void Pull(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  rig.host.Select(0);
  Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the watcher recognised the key");
  const int before = rig.host.notifications();
  rig.key.Pull();
  Check(rig.host.RunUntil([&] { return rig.host.notifications() == before + 1; }, kWaitMs),
        "pulling the key raises CredentialsChanged");
  Check(!rig.host.autoLogonSeen().back(), "without auto-logon");
  Check(rig.host.Use().openDevices == 0, "the device is closed");
  rig.host.RunFor(1200);
  Check(rig.host.notifications() == before + 1, "only one notification");
  Check(!rig.host.serialization().asked, "no serialization");
  Check(rig.host.Prompt(0) == W(ostrel::kPromptInsertKey), "prompt asks for the key again");
  CheckUnloads(rig.host);
}

void BadPassword(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  Check(SpoilPasswordBlob(CredentialKind::Local), "password blob replaced");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  rig.host.Select(0);
  TouchWhenReady(rig.host, rig.key);
  Check(WaitSerialization(rig.host), "the host asked for the serialization");
  const SerializationResult& s = rig.host.serialization();
  Check(s.result == S_OK, "GetSerialization returned S_OK");
  Check(s.response == ostrel::CPGSR_NO_CREDENTIAL_NOT_FINISHED, "no credential is returned");
  Check(s.block.empty(), "no block");
  Check(s.statusText == W(ostrel::kUnreadablePasswordText), "the status text explains why");
  Check(s.icon == ostrel::CPSI_ERROR, "with the error icon");
  CheckUnloads(rig.host);
}

void SlowRelease(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  rig.host.Select(0);
  Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the watcher recognised the key");
  rig.key.control().Fault("delay", 3000);
  rig.host.RunFor(800);  // the watcher is now waiting for a slow answer
  Clock::time_point start = Clock::now();
  rig.host.Deselect(0);
  std::printf("deselect took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     Clock::now() - start).count()));
  rig.key.control().Clear();
  Check(rig.host.CanUnloadNow() == S_FALSE, "DllCanUnloadNow gives S_FALSE while tiles live");

  Check(rig.host.Select(0) == S_FALSE, "selecting again makes the tile the default");
  Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the new watcher recognised the key");
  rig.key.control().Fault("delay", 3000);
  rig.host.RunFor(800);
  start = Clock::now();
  rig.host.End();  // the last references go while the watcher waits for the key
  std::printf("release took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    Clock::now() - start).count()));
  bool consistent = true;
  const bool unloadable = rig.host.RunUntil(
      [&] {
        const ModuleUseCounts use = rig.host.Use();
        const HRESULT answer = rig.host.CanUnloadNow();
        if ((use.watchers != 0 || use.tiles != 0) && answer != S_FALSE) consistent = false;
        return answer == S_OK;
      },
      kWaitMs);
  rig.key.control().Clear();
  Check(consistent, "DllCanUnloadNow gives S_FALSE while a watcher thread runs");
  Check(unloadable, "DllCanUnloadNow gives S_OK after the thread has ended");
}

// Three entries; the key is enrolled for the second (the others hold handles
// it does not know). Returns false when an enrolment failed.
bool EnrolThree(Rig& rig, bool keyHoldsNone = false) {
  return rig.key.Enrol(CredentialKind::Local, u"CORP", u"first", u"pw1", true) &&
         rig.key.Enrol(CredentialKind::Local, u"CORP", u"second", u"pw2", keyHoldsNone) &&
         rig.key.Enrol(CredentialKind::Local, u"CORP", u"third", u"pw3", true);
}

// Every key handle in the key's check log was asked at most once; the number
// of handles asked.
int CheckLogOncePerEntry(SoftKeyRig& key) {
  const std::string log = key.control().CheckLog();
  std::printf("check log: %s\n", log.c_str());
  int handles = 0;
  bool once = true;
  size_t at = 0;
  while ((at = log.find('=', at)) != std::string::npos) {
    ++handles;
    if (std::atoi(log.c_str() + at + 1) != 1) once = false;
    ++at;
  }
  Check(once, "the key was asked at most once per entry");
  return handles;
}

// The key plugged in while no tile is selected: the time until the host's
// enumeration reports tile 1 as the default; negative when it did not.
long long PlugInUntilDefault(Rig& rig, long expected) {
  const Clock::time_point plugged = Clock::now();
  rig.key.PlugIn();
  if (!rig.host.RunUntil([&] { return rig.host.lastDefault() == expected; }, kWaitMs)) return -1;
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - plugged).count();
}

void AutoTile(Rig& rig, CREDENTIAL_PROVIDER_USAGE_SCENARIO usage = ostrel::CPUS_LOGON,
              KERB_LOGON_SUBMIT_TYPE type = KerbInteractiveLogon) {
  if (!EnrolThree(rig)) return Check(false, "enrolment");
  rig.key.control().ClearCheckLog();
  Check(rig.host.Begin(usage), "provider accepts the scenario");
  Check(rig.host.TileCount() == 3, "three tiles");
  rig.host.RunFor(1200);  // the scan passes without a key
  Check(rig.host.notifications() == 0 && rig.host.lastDefault() == -1, "no default before the key");
  const long long us = PlugInUntilDefault(rig, 1);
  Check(us >= 0, "plugging the key in makes the second tile the default");
  std::printf("plug-in to default: %.1f ms\n", us / 1000.0);
  Check(!rig.host.autoLogonSeen().empty() && !rig.host.autoLogonSeen().back(), "without auto-logon");
  Check(!rig.host.serialization().asked, "no logon without a touch");
  Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the second tile's watcher opened the key");
  Check(rig.host.Prompt(1) == W(ostrel::kPromptPressButton), "the second tile asks for the button");
  rig.host.RunFor(300);
  Check(rig.key.Touch(), "key touched");
  Check(WaitSerialization(rig.host), "the touch logs on");
  CheckLogon(rig.host, type, kDomain, L"second", L"pw2");
  rig.host.RunFor(1200);  // the key stays attached: nobody asks it again
  const int handles = CheckLogOncePerEntry(rig.key);
  Check(handles >= 1 && handles <= 3, "only the entries' handles were asked");
  UserEntry second;
  Check(ReadEntry(CredentialKind::Local, 1, second) && second.hasCounter, "the counter was written back");
  CheckUnloads(rig.host);
}

void AutoTileNone(Rig& rig) {
  if (!EnrolThree(rig, true)) return Check(false, "enrolment");
  rig.key.control().ClearCheckLog();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  rig.key.PlugIn();
  rig.host.RunFor(3000);
  Check(rig.host.notifications() == 0, "no notification");
  Check(rig.host.lastDefault() == -1, "no default tile");
  Check(rig.host.Use().watchers == 0 && rig.host.Use().openDevices == 0, "no watcher, the key is closed");
  Check(CheckLogOncePerEntry(rig.key) == 3, "each of the three entries was asked once");
  rig.key.Touch();
  rig.host.RunFor(1200);
  Check(!rig.host.serialization().asked, "no serialization");
  rig.key.control().Clear();
  CheckUnloads(rig.host);
}

// One logon of tile `index` with the key plugged in: select, touch, wait.
void LogOnWithTile(Rig& rig, size_t index) {
  if (rig.host.lastDefault() != static_cast<long>(index)) rig.host.Select(index);
  TouchWhenReady(rig.host, rig.key);
  Check(WaitSerialization(rig.host), "the host asked for the serialization");
}

void CounterCopy(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  LogOnWithTile(rig, 0);
  CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  UserEntry entry;
  Check(ReadEntry(CredentialKind::Local, 0, entry) && entry.hasCounter, "the first logon stored the counter");
  const uint32_t stored = entry.counter;
  std::printf("stored counter %u\n", stored);
  rig.host.Deselect(0);  // clears the default and auto-logon for the next host
  rig.host.End();

  // A copy of the key made before that logon answers with the same counter.
  Check(rig.key.control().SetCounter(stored - 1), "the key's counter set back");
  LogonHost second;
  if (!second.Load(g_dll) || !second.Begin(ostrel::CPUS_LOGON)) return Check(false, "host start");
  if (second.lastDefault() != 0) second.Select(0);
  TouchWhenReady(second, rig.key);
  Check(WaitSerialization(second), "the host asked for the serialization");
  const SerializationResult& s = second.serialization();
  Check(s.result == S_OK && s.response == ostrel::CPGSR_NO_CREDENTIAL_NOT_FINISHED && s.block.empty(),
        "no serialization for a counter that did not move on");
  Check(s.statusText == W(ostrel::kCounterWentBackText), "the status text says the key may have been copied");
  Check(s.icon == ostrel::CPSI_ERROR, "with the error icon");
  Check(ReadEntry(CredentialKind::Local, 0, entry) && entry.counter == stored, "the stored counter is unchanged");
  second.Deselect(0);
  second.End();

  // The genuine key counts on: a higher counter logs on and is stored.
  Check(rig.key.control().SetCounter(stored + 5), "the key counts on");
  LogonHost third;
  if (!third.Load(g_dll) || !third.Begin(ostrel::CPUS_LOGON)) return Check(false, "host start");
  if (third.lastDefault() != 0) third.Select(0);
  TouchWhenReady(third, rig.key);
  Check(WaitSerialization(third), "the host asked for the serialization");
  Check(third.serialization().response == ostrel::CPGSR_RETURN_CREDENTIAL_FINISHED, "a higher counter logs on");
  Check(ReadEntry(CredentialKind::Local, 0, entry) && entry.counter == stored + 6, "and is stored");
  third.Deselect(0);
  CheckUnloads(third);
}

void CounterZero(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  Check(rig.key.control().CountNothing(true), "the key counts nothing");
  rig.key.PlugIn();
  for (int round = 0; round < 3; ++round) {
    LogonHost host;
    if (!host.Load(g_dll) || !host.Begin(ostrel::CPUS_LOGON)) return Check(false, "host start");
    if (host.lastDefault() != 0) host.Select(0);
    TouchWhenReady(host, rig.key);
    Check(WaitSerialization(host) && host.serialization().response == ostrel::CPGSR_RETURN_CREDENTIAL_FINISHED,
          "a key answering counter 0 logs on");
    host.Deselect(0);
    host.End();
  }
  UserEntry entry;
  Check(ReadEntry(CredentialKind::Local, 0, entry) && !entry.hasCounter, "no counter is stored for it");
  rig.key.control().CountNothing(false);
  rig.host.End();
}

void CounterBusy(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  const std::string before = FileBytes(UsersFilePath(CredentialKind::Local));
  {
    // Held the way another writer holds it (a handle of its own on the lock
    // file), for the whole logon.
    UsersFileLock holder(UsersFileOf(CredentialKind::Local), UsersFileLock::Mode::Exclusive, 1000);
    Check(holder.held(), "another writer holds the users file");
    LogOnWithTile(rig, 0);
    CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  }
  Check(FileBytes(UsersFilePath(CredentialKind::Local)) == before, "the write-back was skipped; the file is whole");
  UserEntry entry;
  Check(ReadEntry(CredentialKind::Local, 0, entry) && !entry.hasCounter, "no counter stored");
  CheckUnloads(rig.host);
}

void NoTouch(Rig& rig) {
  // Passwords that open nowhere: a tile that tried to open one would say so
  // instead of asking for the key.
  if (!EnrolAlice(rig, CredentialKind::Local) || !EnrolAlice(rig, CredentialKind::Remote)) {
    return Check(false, "enrolment");
  }
  Check(SpoilPasswordBlob(CredentialKind::Local) && SpoilPasswordBlob(CredentialKind::Remote),
        "password blobs replaced");
  const CREDENTIAL_PROVIDER_USAGE_SCENARIO usages[] = {ostrel::CPUS_LOGON, ostrel::CPUS_UNLOCK_WORKSTATION,
                                                       ostrel::CPUS_CREDUI};
  bool first = true;
  for (CREDENTIAL_PROVIDER_USAGE_SCENARIO usage : usages) {
    std::printf("-- usage scenario %d\n", usage);
    rig.key.Pull();
    Check(first ? rig.host.Begin(usage) : rig.host.Restart(usage), "provider accepts the scenario");
    first = false;
    rig.host.RunFor(1200);  // the attach scan (logon, unlock) sees the key gone
    CheckRefused(rig.host, 0, W(ostrel::kPromptInsertKey), "an unselected tile");
    SelectFirstTile(rig.host);
    rig.host.RunFor(1200);  // the watcher passes without a key
    CheckRefused(rig.host, 0, W(ostrel::kPromptInsertKey), "a selected tile whose watcher finds no key");
    rig.key.PlugIn();
    Check(rig.host.RunUntil([&] { return KeyOpen(rig.host); }, kWaitMs), "the watcher opened the key");
    rig.host.RunFor(600);
    CheckRefused(rig.host, 0, W(ostrel::kPromptPressButton), "a selected tile whose key is not touched");
    rig.host.Deselect(0);
  }
  rig.key.Pull();
  CheckUnloads(rig.host);
}

void OneShot(Rig& rig) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  rig.host.DeselectOnEnumerate(true);
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  SelectFirstTile(rig.host);
  TouchWhenReady(rig.host, rig.key);
  Check(WaitSerialization(rig.host), "the touch logs on");
  CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  CheckRefused(rig.host, 0, W(ostrel::kPromptPressButton), "the same tile's button after the logon");
  Check(rig.host.Restart(ostrel::CPUS_LOGON), "UnAdvise, then the next use of the provider");
  Check(rig.host.lastDefault() == -1, "no default survives UnAdvise");
  CheckRefused(rig.host, 0, W(ostrel::kPromptPressButton), "a tile after UnAdvise and a new Advise");
  CheckUnloads(rig.host);
}

// Windows may show its sign-in button instead of logging on at once; the
// touch must still be good when it is pressed within the lifetime, and not after.
void SpeedBump(Rig& rig, bool late) {
  if (!EnrolAlice(rig)) return Check(false, "enrolment");
  rig.key.PlugIn();
  rig.host.DeferAutoLogon(true);
  Check(rig.host.Begin(ostrel::CPUS_LOGON), "provider accepts the scenario");
  SelectFirstTile(rig.host);
  TouchWhenReady(rig.host, rig.key);
  Check(rig.host.RunUntil([&] { return rig.host.signInShown(); }, kWaitMs), "the host shows its sign-in button");
  Check(!rig.host.serialization().asked, "no serialization before the button is pressed");
  rig.host.RunFor(500);
  rig.host.AdvanceClock(late ? 61 * 1000 : 50 * 1000);
  if (late) {
    CheckRefused(rig.host, 0, W(ostrel::kPromptPressButton), "the button pressed after the touch expired");
    // The tile stays selected: its watcher listens again, and a new touch
    // logs on without the person selecting another tile first.
    rig.host.DeferAutoLogon(false);
    rig.host.ForgetSerialization();
    TouchWhenReady(rig.host, rig.key);
    Check(WaitSerialization(rig.host), "a new touch after the refusal logs on");
    CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  } else {
    rig.host.Submit(0);
    CheckLogon(rig.host, KerbInteractiveLogon, kDomain, kUser, kPassword);
  }
  CheckUnloads(rig.host);
}

// A stand-in for the key service on its pipe: one that accepts callers and
// never answers, or one that answers (by hanging up) after 2 s.
class FakeKeyService {
 public:
  explicit FakeKeyService(bool hangsUpLate) : hangsUpLate_(hangsUpLate) {
    thread_ = CreateThread(nullptr, 0, &FakeKeyService::Serve, this, 0, nullptr);
  }
  ~FakeKeyService() {
    stop_ = true;
    // Wakes a waiting ConnectNamedPipe.
    HANDLE poke = CreateFileW(L"\\\\.\\pipe\\ostrel-key", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
    }
    for (HANDLE pipe : held_) CloseHandle(pipe);
  }

  long callers() const { return callers_.load(); }

 private:
  static DWORD WINAPI Serve(void* self) {
    auto* service = static_cast<FakeKeyService*>(self);
    while (!service->stop_) {
      HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\ostrel-key", PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     4096, 4096, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) return 1;
      const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (!connected || service->stop_) {
        CloseHandle(pipe);
        continue;
      }
      ++service->callers_;
      if (service->hangsUpLate_) {
        Sleep(2000);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
      } else {
        service->held_.push_back(pipe);  // never read, never answered
      }
    }
    return 0;
  }

  bool hangsUpLate_;
  std::atomic<bool> stop_{false};
  std::atomic<long> callers_{0};
  std::vector<HANDLE> held_;
  HANDLE thread_ = nullptr;
};

void MeasurePrompt(const std::wstring& dll) {
  SoftKeyRig key;
  FreshUsersFiles();
  if (!key.Start(L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId()))) return Check(false, "key");
  if (!key.Enrol(CredentialKind::Remote, u"FAR", u"remote-user", u"remote pass")) return Check(false, "enrolment");
  key.PlugIn();
  _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", "1");
  // "stopped": nobody serves the service's pipe (run without the service).
  for (const char* mode : {"stopped", "hung", "slow"}) {
    std::unique_ptr<FakeKeyService> fake;
    if (std::strcmp(mode, "hung") == 0) fake = std::make_unique<FakeKeyService>(false);
    if (std::strcmp(mode, "slow") == 0) fake = std::make_unique<FakeKeyService>(true);
    LogonHost host;
    if (!host.Load(dll) || !host.Begin(ostrel::CPUS_CREDUI)) return Check(false, "host start");
    SelectFirstTile(host);  // its watcher now asks the service in the background
    host.RunFor(700);
    std::vector<long long> times;
    for (int i = 0; i < 100; ++i) {
      const Clock::time_point start = Clock::now();
      const std::wstring prompt = host.Prompt(0);
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      if (prompt.empty()) return Check(false, "a prompt");
    }
    std::sort(times.begin(), times.end());
    std::printf("measure-prompt %s (%ld callers at the fake service): 100 prompt reads: median %.4f ms, worst %.4f ms\n",
                mode, fake ? fake->callers() : 0L, times[times.size() / 2] / 1e6, times.back() / 1e6);
    host.Deselect(0);
    host.End();
  }
  _putenv_s("OSTREL_TEST_DENY_DIRECT_KEY", "");
}

void MeasureAutoTile(int runs) {
  Rig rig;
  if (!Prepare(rig, g_dll)) return Check(false, "start");
  if (!EnrolThree(rig)) return Check(false, "enrolment");
  std::vector<long long> latencies;
  for (int run = 0; run < runs; ++run) {
    LogonHost host;
    rig.key.Pull();
    if (!host.Load(g_dll) || !host.Begin(ostrel::CPUS_LOGON)) return Check(false, "host start");
    host.RunFor(700);  // the scan sees no key, so the next plug-in is a new attachment
    const Clock::time_point plugged = Clock::now();
    rig.key.PlugIn();
    if (!host.RunUntil([&] { return host.lastDefault() == 1; }, kWaitMs)) return Check(false, "the right tile");
    latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - plugged).count());
    host.Deselect(1);
    host.End();
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("measure-auto-tile: plug-in to the right tile's default over %d runs: median %.1f ms, worst %.1f ms\n",
              runs, latencies[latencies.size() / 2] / 1000.0, latencies.back() / 1000.0);
}

// The counter write-back alone, against the Local file of three entries,
// beside the whole touch-to-serialization time it is part of.
void MeasureCounter(int runs) {
  SoftKeyRig key;
  FreshUsersFiles();
  if (!key.Start(L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId()))) return Check(false, "key");
  for (const char16_t* user : {u"a", u"b", u"c"}) {
    if (!key.Enrol(CredentialKind::Local, u"CORP", user, u"pw")) return Check(false, "enrolment");
  }
  UserEntry entry;
  if (!ReadEntry(CredentialKind::Local, 1, entry)) return Check(false, "entry");
  std::vector<long long> times;
  for (int i = 1; i <= runs; ++i) {
    const Clock::time_point start = Clock::now();
    const CounterWrite written = RecordSignatureCounter(CredentialKind::Local, 1, entry.recordBlob,
                                                        static_cast<uint32_t>(i));
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (written != CounterWrite::kWritten) return Check(false, "write-back");
  }
  std::sort(times.begin(), times.end());
  std::printf("measure-counter: write-back over %d runs: median %.2f ms, worst %.2f ms\n", runs,
              times[times.size() / 2] / 1000.0, times.back() / 1000.0);
}

void Measure(const std::wstring& dll, int runs) {
  SoftKeyRig key;
  FreshUsersFiles();
  if (!key.Start(L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId()))) return Check(false, "key");
  if (!key.Enrol(CredentialKind::Local, u"CORP", u"alice", u"S3cret pass!")) return Check(false, "enrolment");
  key.PlugIn();
  std::vector<long long> latencies;
  for (int run = 0; run < runs; ++run) {
    LogonHost host;
    if (!host.Load(dll) || !host.Begin(ostrel::CPUS_LOGON)) return Check(false, "host start");
    host.Select(0);
    const Clock::time_point touched = TouchWhenReady(host, key);
    if (!WaitSerialization(host) || host.serialization().result != S_OK) return Check(false, "logon");
    latencies.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(host.serialization().at - touched).count());
    host.Deselect(0);  // clears the default and auto-logon for the next run
    host.End();
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("measure: touch to GetSerialization over %d runs: median %.1f ms, worst %.1f ms\n", runs,
              latencies[latencies.size() / 2] / 1000.0, latencies.back() / 1000.0);
}

// Mean time of the key lookup that every watcher pass makes, with the Local
// file holding `entries` entries.
void MeasurePass(SoftKeyRig& key, int entries) {
  FreshUsersFiles();
  std::vector<uint8_t> record(kRegistrationRecordSize, 7);
  for (int i = 0; i < entries; ++i) {
    const std::u16string user = u"user" + std::u16string(AsU16(std::to_wstring(i).c_str()));
    if (!AddEntry(CredentialKind::Local, u"CORP", user, u"pw", record.data(), record.size())) {
      return Check(false, "entry added");
    }
  }
  key.PlugIn();  // listed, so each lookup goes on to read the file
  constexpr int kRounds = 200;
  const Clock::time_point start = Clock::now();
  size_t found = 0;
  for (int i = 0; i < kRounds; ++i) found += FindKeyPath([] { return ReadPreferredKey(CredentialKind::Local); }).size();
  const double perPass =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
  Check(found > 0, "the key is found");
  std::printf("measure-pass: %d entries: %.1f us per pass\n", entries, perPass);
}

// The module registered for the provider's CLSID.
std::wstring RegisteredModule() {
  wchar_t classId[40] = {};
  StringFromGUID2(ostrel::kProviderClassId, classId, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + classId + L"\\InprocServer32";
  wchar_t path[1000] = {};
  DWORD size = sizeof(path);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return path;
}

struct Enrolment {
  bool wanted = false;
  std::wstring domain, user, password;
};

int Registered(CREDENTIAL_PROVIDER_USAGE_SCENARIO usage, size_t tile, const Enrolment& enrolment) {
  const std::wstring dll = RegisteredModule();
  if (dll.empty()) {
    std::printf("FAIL: the provider is not registered\n");
    return 1;
  }
  std::printf("registered module: %s\n", Narrow(dll).c_str());
  const CredentialKind kind = usage == ostrel::CPUS_CREDUI ? CredentialKind::Remote : CredentialKind::Local;
  std::wstring pipe = L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId());
  const std::u16string preferred = ReadPreferredKey(kind);
  if (preferred.rfind(u"\\\\.\\pipe\\", 0) == 0) pipe = W(preferred);
  Rig rig;
  if (!rig.key.Start(pipe)) return 1;
  if (enrolment.wanted && !rig.key.Enrol(kind, AsU16(enrolment.domain.c_str()), AsU16(enrolment.user.c_str()),
                                         AsU16(enrolment.password.c_str()))) {
    return 1;
  }
  if (!rig.host.Load(dll)) return 1;
  rig.key.PlugIn();
  if (!rig.host.Begin(usage) || tile >= rig.host.TileCount()) {
    std::printf("FAIL: no tile %u\n", static_cast<unsigned>(tile));
    return 1;
  }
  rig.host.Select(tile);
  TouchWhenReady(rig.host, rig.key);
  if (!WaitSerialization(rig.host) || rig.host.serialization().block.empty()) {
    std::printf("FAIL: no serialization\n");
    return 1;
  }
  ULONG type = 0;
  std::wstring domain, user, password;
  if (!ParseBlock(rig.host.serialization().block, &type, &domain, &user, &password)) {
    std::printf("FAIL: malformed serialization\n");
    return 1;
  }
  std::printf("logon domain=%s user=%s password=%s type=%lu package=%lu\n", Escape(domain).c_str(),
              Escape(user).c_str(), Escape(password).c_str(), type, rig.host.serialization().package);
  rig.host.End();
  return 0;
}

int Usage() {
  std::printf(
      "usage: ostrel_logon_host --dll PATH --scenario NAME [--runs N] [--service PATH]\n"
      "       ostrel_logon_host --registered [--usage logon|unlock|credui] [--tile N] [--real-lsa]\n"
      "                         [--enrol DOMAIN USER PASSWORD]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring dll, scenario, usage = L"logon", serviceExe;
  bool registered = false, realLsa = false;
  Enrolment enrolment;
  int runs = 50;
  size_t tile = 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--dll" && hasValue) {
      dll = argv[++i];
    } else if (arg == L"--service" && hasValue) {
      serviceExe = argv[++i];
    } else if (arg == L"--scenario" && hasValue) {
      scenario = argv[++i];
    } else if (arg == L"--runs" && hasValue) {
      runs = std::max(1, _wtoi(argv[++i]));
    } else if (arg == L"--usage" && hasValue) {
      usage = argv[++i];
    } else if (arg == L"--tile" && hasValue) {
      tile = static_cast<size_t>(std::max(0, _wtoi(argv[++i])));
    } else if (arg == L"--enrol" && i + 3 < argc) {
      enrolment.wanted = true;
      enrolment.domain = argv[++i];
      enrolment.user = argv[++i];
      enrolment.password = argv[++i];
    } else if (arg == L"--registered") {
      registered = true;
    } else if (arg == L"--real-lsa") {
      realLsa = true;
    } else {
      return Usage();
    }
  }
  if (!realLsa && std::getenv("OSTREL_TEST_NEGOTIATE_PACKAGE") == nullptr) {
    _putenv_s("OSTREL_TEST_NEGOTIATE_PACKAGE", std::to_string(kSeamPackage).c_str());
  }
  if (registered) {
    const CREDENTIAL_PROVIDER_USAGE_SCENARIO scenarioValue = usage == L"unlock"   ? ostrel::CPUS_UNLOCK_WORKSTATION
                                                             : usage == L"credui" ? ostrel::CPUS_CREDUI
                                                                                  : ostrel::CPUS_LOGON;
    return Registered(scenarioValue, tile, enrolment);
  }
  if (dll.empty() || scenario.empty()) return Usage();

  std::printf("scenario %s\n", Narrow(scenario).c_str());
  g_dll = dll;
  if (scenario == L"measure-auto-tile") {
    MeasureAutoTile(runs == 50 ? 20 : runs);
  } else if (scenario == L"measure-counter") {
    MeasureCounter(runs);
  } else if (scenario == L"measure") {
    Measure(dll, runs);
  } else if (scenario == L"measure-prompt") {
    MeasurePrompt(dll);
  } else if (scenario == L"measure-credui") {
    MeasureCredUi(dll, serviceExe, runs);
  } else if (scenario == L"measure-pass") {
    SoftKeyRig key;
    if (!key.Start(L"ostrel-logon-host-" + std::to_wstring(GetCurrentProcessId()))) return 1;
    MeasurePass(key, 1);
    MeasurePass(key, 100);
  } else {
    Rig rig;
    if (!Prepare(rig, dll)) return 1;
    if (scenario == L"touch-before") {
      TouchBefore(rig, ostrel::CPUS_LOGON, KerbInteractiveLogon);
    } else if (scenario == L"unlock") {
      TouchBefore(rig, ostrel::CPUS_UNLOCK_WORKSTATION, KerbWorkstationUnlockLogon);
    } else if (scenario == L"plug-after") {
      PlugAfter(rig);
    } else if (scenario == L"credui") {
      CredUi(rig);
    } else if (scenario == L"credui-key-denied") {
      CredUiKeyDenied(rig);
    } else if (scenario == L"credui-service") {
      CredUiService(rig, serviceExe, true);
    } else if (scenario == L"credui-service-stopped") {
      CredUiService(rig, serviceExe, false);
    } else if (scenario == L"foreign-key") {
      ForeignKey(rig);
    } else if (scenario == L"pull") {
      Pull(rig);
    } else if (scenario == L"bad-password") {
      BadPassword(rig);
    } else if (scenario == L"slow-release") {
      SlowRelease(rig);
    } else if (scenario == L"auto-tile") {
      AutoTile(rig);
    } else if (scenario == L"auto-tile-unlock") {
      AutoTile(rig, ostrel::CPUS_UNLOCK_WORKSTATION, KerbWorkstationUnlockLogon);
    } else if (scenario == L"auto-tile-none") {
      AutoTileNone(rig);
    } else if (scenario == L"other-maker") {
      _putenv_s("OSTREL_SOFTU2F_VENDOR", "20A0");
      AutoTile(rig);
      _putenv_s("OSTREL_SOFTU2F_VENDOR", "");
    } else if (scenario == L"counter-copy") {
      CounterCopy(rig);
    } else if (scenario == L"counter-zero") {
      CounterZero(rig);
    } else if (scenario == L"counter-busy") {
      CounterBusy(rig);
    } else if (scenario == L"no-touch") {
      NoTouch(rig);
    } else if (scenario == L"one-shot") {
      OneShot(rig);
    } else if (scenario == L"speed-bump") {
      SpeedBump(rig, false);
    } else if (scenario == L"speed-bump-late") {
      SpeedBump(rig, true);
    } else {
      return Usage();
    }
  }
  FreshUsersFiles();
  std::printf("%s: %d failed checks\n", g_failures == 0 ? "PASS" : "FAIL", g_failures);
  return g_failures == 0 ? 0 : 1;
}
