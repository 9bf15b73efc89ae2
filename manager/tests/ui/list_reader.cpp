// Test helper: reads what a list view of the manager's main window shows,
// from outside the manager, the way screen readers do: the item texts are
// asked for with LVM_GETITEMTEXTW through a buffer allocated inside the
// manager's process, and read back from there. Nothing is added to the
// manager. Usage:
//   list_reader CONTROL_ID
// Prints one line per item, in list order: the text of every column, then
// the screen position of the middle of the item's first column (where a
// click lands on it), then "selected" or "-", all separated by tabs:
//   1 (Selected)<TAB>4176<TAB>288<TAB>\\.\pipe\key<TAB>812<TAB>71<TAB>-
// Exits with 1 when the window, the list or the manager's memory cannot be
// reached.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kTextUnits = 1000;

// Memory inside another process, freed with the object.
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, size_t size)
      : process_(process),
        address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
  }
  ~RemoteBuffer() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  char* address() const { return static_cast<char*>(address_); }
  bool Write(size_t offset, const void* data, size_t size) const {
    SIZE_T written = 0;
    return WriteProcessMemory(process_, address() + offset, data, size, &written) &&
           written == size;
  }
  bool Read(size_t offset, void* data, size_t size) const {
    SIZE_T read = 0;
    return ReadProcessMemory(process_, address() + offset, data, size, &read) && read == size;
  }

 private:
  HANDLE process_;
  void* address_;
};

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Layout of the buffer in the manager: one LVITEMW, then the text, then a
// RECT.
constexpr size_t kItemOffset = 0;
constexpr size_t kTextOffset = 256;
constexpr size_t kRectOffset = kTextOffset + kTextUnits * sizeof(wchar_t);
constexpr size_t kBufferSize = kRectOffset + sizeof(RECT);
static_assert(sizeof(LVITEMW) <= kTextOffset, "the item fits before the text");

// The text of column `column` of item `item`, or empty when it cannot be
// read.
std::wstring ItemText(HWND list, const RemoteBuffer& buffer, int item, int column) {
  LVITEMW request = {};
  request.mask = LVIF_TEXT;
  request.iSubItem = column;
  request.pszText = reinterpret_cast<wchar_t*>(buffer.address() + kTextOffset);
  request.cchTextMax = kTextUnits;
  const wchar_t empty = L'\0';
  if (!buffer.Write(kItemOffset, &request, sizeof(request)) ||
      !buffer.Write(kTextOffset, &empty, sizeof(empty)))
    return std::wstring();
  SendMessageW(list, LVM_GETITEMTEXTW, item,
               reinterpret_cast<LPARAM>(buffer.address() + kItemOffset));
  wchar_t text[kTextUnits] = {};
  if (!buffer.Read(kTextOffset, text, sizeof(text))) return std::wstring();
  text[kTextUnits - 1] = L'\0';
  return text;
}

// The screen position of the middle of the item's first column; false when
// the list cannot say.
bool ItemPoint(HWND list, const RemoteBuffer& buffer, int item, POINT* point) {
  RECT rect = {};
  rect.left = LVIR_LABEL;
  if (!buffer.Write(kRectOffset, &rect, sizeof(rect))) return false;
  if (!SendMessageW(list, LVM_GETITEMRECT, item,
                    reinterpret_cast<LPARAM>(buffer.address() + kRectOffset)))
    return false;
  if (!buffer.Read(kRectOffset, &rect, sizeof(rect))) return false;
  point->x = (rect.left + rect.right) / 2;
  point->y = (rect.top + rect.bottom) / 2;
  return ClientToScreen(list, point) != FALSE;
}

void PrintUtf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size,
                      nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_reader CONTROL_ID\n");
    return 2;
  }
  HWND main = FindWindowW(L"CLASS", L"Ostrel");
  HWND list = main != nullptr
                  ? GetDlgItem(main, static_cast<int>(std::wcstol(argv[1], nullptr, 10)))
                  : nullptr;
  if (list == nullptr) {
    std::fprintf(stderr, "list_reader: no manager window or no such list\n");
    return 1;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(list, &processId);
  Handle process(
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
  if (process.get() == nullptr) {
    std::fprintf(stderr, "list_reader: OpenProcess failed (%lu)\n", GetLastError());
    return 1;
  }
  RemoteBuffer buffer(process.get(), kBufferSize);
  if (buffer.address() == nullptr) {
    std::fprintf(stderr, "list_reader: VirtualAllocEx failed (%lu)\n", GetLastError());
    return 1;
  }
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns =
      header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
  const int items = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int item = 0; item < items; ++item) {
    for (int column = 0; column < columns; ++column) {
      PrintUtf8(ItemText(list, buffer, item, column));
      std::fputc('\t', stdout);
    }
    POINT point = {-1, -1};
    ItemPoint(list, buffer, item, &point);
    const bool selected = SendMessageW(list, LVM_GETITEMSTATE, item, LVIS_SELECTED) != 0;
    std::printf("%ld\t%ld\t%s\n", point.x, point.y, selected ? "selected" : "-");
  }
  return 0;
}
