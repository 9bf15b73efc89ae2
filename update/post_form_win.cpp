#include <windows.h>
#include <commctrl.h>
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "common/wide.h"
#include "update/answer_body.h"
#include "update/update_pass_win.h"

namespace update {
namespace {

constexpr wchar_t kUserAgent[] = L"Quenby Update Library";
constexpr DWORD kChunk = 10000;
// A server that stops answering ends the request after this long (it also
// bounds a Cancel where closing the handle does not interrupt a receive
// already waiting, as under Wine).
constexpr DWORD kTimeoutMs = 15000;
// Every request asks the server itself, and nothing of the pass is kept in
// WinINet's cache.
constexpr DWORD kNoCache = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE;

struct InternetCloser {
  void operator()(void* handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The request handle, which Cancel may close from the dialog's thread
// (context.AbortRequest) while this thread waits in a WinINet call; it is
// closed exactly once, by whichever side comes first.
class CancellableRequest {
 public:
  CancellableRequest(UpdateContext& context, HINTERNET handle) : context(context), handle(handle) {
    context.SetRequestAbort([this] { CloseOnce(); }, [] {});
  }
  CancellableRequest(const CancellableRequest&) = delete;
  CancellableRequest& operator=(const CancellableRequest&) = delete;
  ~CancellableRequest() {
    context.SetRequestAbort(nullptr, [this] { CloseOnce(); });
  }
  HINTERNET get() const { return handle; }

 private:
  void CloseOnce() {
    if (!closed) InternetCloseHandle(handle);
    closed = true;
  }
  UpdateContext& context;
  HINTERNET handle;
  bool closed = false;  // guarded by the context's abort lock
};

void SetTimeouts(HINTERNET handle) {
  DWORD timeout = kTimeoutMs;
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    InternetSetOptionW(handle, option, &timeout, sizeof timeout);
  }
}

// True when the answer carries a content encoding other than none.
bool HasContentEncoding(HINTERNET request) {
  wchar_t text[64] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_ENCODING, text, &size, nullptr)) {
    return GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND;
  }
  return !IsIdentityEncoding(AsU16(text));
}

// A decimal header value; false when absent or not a number.
bool QueryNumber(HINTERNET request, DWORD header, uint64_t* value) {
  wchar_t text[64] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  if (!HttpQueryInfoW(request, header, text, &size, nullptr) || text[0] == 0) return false;
  *value = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || *value > 1000000000000000ull) return false;
    *value = *value * 10 + static_cast<uint64_t>(*p - L'0');
  }
  return true;
}

// Progress in the dialog, while the pass runs: a dialog closing after Cancel
// is not asked (it may answer only once it is gone).
void ShowProgress(UpdateContext& context, uint64_t received, uint64_t total) {
  HWND dialog = static_cast<HWND>(context.dialogWindow.load());
  if (dialog == nullptr || total == 0 || context.status.load() != kRunning) return;
  SendMessageW(dialog, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(received * 100 / total), 0);
  wchar_t text[1000] = {};
  swprintf(text, 1000, L"Downloading updates ... %llu/%llu KB", static_cast<unsigned long long>(received / 1024),
           static_cast<unsigned long long>(total / 1024));
  SendMessageW(dialog, TDM_SET_ELEMENT_TEXT, TDE_CONTENT, reinterpret_cast<LPARAM>(text));
}

}  // namespace

int32_t PostForm(UpdateContext& context, const std::u16string& url, const std::vector<FormField>& fields,
                 bool showProgress, std::vector<uint8_t>* response) {
  response->clear();
  if (url.empty()) return kInvalidArgument;
  std::u16string body;
  if (!BuildFormBody(fields, &body)) {
    OSTREL_REPORT_EVENT("request body too long");
    return kFail;
  }
  InternetHandle root(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!root) {
    OSTREL_REPORT_FAILURE("InternetOpenW", GetLastError());
    return kFail;
  }
  SetTimeouts(root.get());
  wchar_t host[1000] = {}, user[1000] = {}, password[1000] = {}, path[1000] = {}, extra[1000] = {};
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 1000;
  parts.lpszUserName = user;
  parts.dwUserNameLength = 1000;
  parts.lpszPassword = password;
  parts.dwPasswordLength = 1000;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1000;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 1000;
  if (!InternetCrackUrlW(AsWide(url), 0, 0, &parts)) {
    OSTREL_REPORT_FAILURE("InternetCrackUrlW", GetLastError());
    return kFail;
  }
  InternetHandle connection(InternetConnectW(root.get(), host, parts.nPort, user[0] ? user : nullptr,
                                             password[0] ? password : nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  // WinINet keeps its own copy; the endpoint's password does not stay on this stack.
  SecureWipe(password, sizeof password);
  if (!connection) {
    OSTREL_REPORT_FAILURE("InternetConnectW", GetLastError());
    return kFail;
  }
  const std::wstring target = std::wstring(path) + extra;
  const bool secure = url.size() >= 6 && _wcsnicmp(AsWide(url), L"https:", 6) == 0;
  const DWORD flags = (secure ? 0xC04000 : 0x4000) | kNoCache;
  const wchar_t* accept[] = {L"*/*", nullptr};
  HINTERNET opened = HttpOpenRequestW(connection.get(), L"POST", target.c_str(), nullptr, nullptr, accept, flags, 0);
  if (opened == nullptr) {
    OSTREL_REPORT_FAILURE("HttpOpenRequestW", GetLastError());
    return kFail;
  }
  SetTimeouts(opened);
  CancellableRequest request(context, opened);
  if (context.status.load() != kRunning) return context.status.load();
  // No content encoding: the answer's size on the wire is its size.
  HttpAddRequestHeadersW(request.get(), L"Accept-Encoding: identity\r\n", static_cast<DWORD>(-1),
                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  std::string utf8(body.begin(), body.end());  // the body is ASCII
  if (!body.empty()) {
    wchar_t header[100] = {};
    swprintf(header, 100, L"Content-Length: %u", static_cast<unsigned>(body.size()));
    HttpAddRequestHeadersW(request.get(), L"Content-Type: application/x-www-form-urlencoded", static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    HttpAddRequestHeadersW(request.get(), header, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  }
  if (!HttpSendRequestW(request.get(), nullptr, 0, utf8.empty() ? nullptr : utf8.data(),
                        static_cast<DWORD>(utf8.size()))) {
    if (context.status.load() != kRunning) return context.status.load();
    OSTREL_REPORT_FAILURE("HttpSendRequestW", GetLastError());
    return kFail;
  }
  uint64_t httpStatus = 0;
  if (!QueryNumber(request.get(), HTTP_QUERY_STATUS_CODE, &httpStatus) || httpStatus < 200 || httpStatus > 299) {
    OSTREL_REPORT_FAILURE("HTTP status", static_cast<long long>(httpStatus));
    return kFail;
  }
  if (HasContentEncoding(request.get())) {
    OSTREL_REPORT_EVENT("answer comes in a content encoding nobody asked for");
    return kFail;
  }
  uint64_t total = 0;
  const bool haveTotal = QueryNumber(request.get(), HTTP_QUERY_CONTENT_LENGTH, &total);
  AnswerBody answer(context.answerLimit, haveTotal, total);
  if (!answer.AnnouncedWithinLimit()) {
    OSTREL_REPORT_FAILURE("answer announces more bytes than the request can return", static_cast<long long>(total));
    return kFail;
  }
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    const int32_t status = context.status.load();
    if (status != kRunning) {
      response->clear();
      return status;
    }
    DWORD read = 0;
    // Only what has arrived is read, so a trickling answer does not keep
    // this thread waiting for a whole piece after Cancel.
    DWORD available = 0;
    const bool readOk =
        InternetQueryDataAvailable(request.get(), &available, 0, 0) &&
        InternetReadFile(request.get(), chunk.data(), available == 0 ? 1 : std::min(available, kChunk), &read);
    if (!readOk) {
      const DWORD error = GetLastError();
      if (context.status.load() != kRunning) return context.status.load();  // closed by Cancel
      OSTREL_REPORT_FAILURE("InternetReadFile", error);
      return kFail;
    }
    if (read == 0) break;
    if (!answer.Append(chunk.data(), read)) {
      OSTREL_REPORT_EVENT("answer is longer than the request can return");
      return kFail;
    }
    if (showProgress && haveTotal) ShowProgress(context, answer.Bytes().size(), total);
  }
  if (!answer.Complete()) {
    OSTREL_REPORT_FAILURE("answer is not as long as it announced, bytes read",
                          static_cast<long long>(answer.Bytes().size()));
    return kFail;
  }
  response->swap(answer.Bytes());
  return kOk;
}

}  // namespace update
