#include <windows.h>
#include <commctrl.h>
#include <wininet.h>

#include <cwchar>
#include <memory>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "update/update_pass_win.h"

namespace update {
namespace {

constexpr wchar_t kUserAgent[] = L"Quenby Update Library";
constexpr DWORD kChunk = 10000;

struct InternetCloser {
  void operator()(void* handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

bool SetDecoding(HINTERNET handle, BOOL on) {
  return InternetSetOptionW(handle, INTERNET_OPTION_HTTP_DECODING, &on, sizeof on) != FALSE;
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

void ShowProgress(UpdateContext& context, uint64_t received, uint64_t total) {
  HWND dialog = static_cast<HWND>(context.dialogWindow.load());
  if (dialog == nullptr || total == 0) return;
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
  if (!connection) {
    OSTREL_REPORT_FAILURE("InternetConnectW", GetLastError());
    return kFail;
  }
  SetDecoding(connection.get(), TRUE);
  const std::wstring target = std::wstring(path) + extra;
  const bool secure = url.size() >= 6 && _wcsnicmp(AsWide(url), L"https:", 6) == 0;
  const DWORD flags = secure ? 0xC04000 : 0x4000;
  const wchar_t* accept[] = {L"*/*", nullptr};
  InternetHandle request(HttpOpenRequestW(connection.get(), L"POST", target.c_str(), nullptr, nullptr, accept,
                                          flags, 0));
  if (!request) {
    OSTREL_REPORT_FAILURE("HttpOpenRequestW", GetLastError());
    return kFail;
  }
  SetDecoding(request.get(), TRUE);
  HttpAddRequestHeadersW(request.get(), L"Accept-Encoding: */*\r\n", static_cast<DWORD>(-1),
                         HTTP_ADDREQ_FLAG_ADD_IF_NEW);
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
    OSTREL_REPORT_FAILURE("HttpSendRequestW", GetLastError());
    return kFail;
  }
  uint64_t httpStatus = 0;
  if (!QueryNumber(request.get(), HTTP_QUERY_STATUS_CODE, &httpStatus) || httpStatus < 200 || httpStatus > 299) {
    OSTREL_REPORT_FAILURE("HTTP status", static_cast<long long>(httpStatus));
    return kFail;
  }
  uint64_t total = 0;
  const bool haveTotal = QueryNumber(request.get(), HTTP_QUERY_CONTENT_LENGTH, &total);
  std::vector<uint8_t> chunk(kChunk);
  bool decoding = true;
  for (;;) {
    const int32_t status = context.status.load();
    if (status != kRunning) {
      response->clear();
      return status;
    }
    DWORD read = 0;
    if (!InternetReadFile(request.get(), chunk.data(), kChunk, &read)) {
      if (!decoding) {
        OSTREL_REPORT_FAILURE("InternetReadFile", GetLastError());
        response->clear();
        return kFail;
      }
      decoding = false;
      SetDecoding(root.get(), FALSE);
      continue;
    }
    if (read == 0) break;
    response->insert(response->end(), chunk.begin(), chunk.begin() + read);
    if (showProgress && haveTotal) ShowProgress(context, response->size(), total);
  }
  return kOk;
}

}  // namespace update
