// The operations on the users files.
//
// File layout: root element (named "e" when the store creates the file) with
// the preferred key's device path in attribute "hid"; child "users"; one "u"
// per entry with attributes, in this order:
//   d  domain (UTF-8)           u  user name (UTF-8)
//   p  base64 protected PasswordBlock (2000-byte plaintext)
//   ke plaintext length of k    k  base64 protected registration record
//   kp 0 as written here, 1 once ReprotectEntries has handled the entry
//   kc the highest signature counter accepted so far, decimal; written by the
//      first logon (older versions neither write nor read it, and keep it)
#include "store/users_store.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "common/utf_convert.h"
#include "store/secret_protection.h"
#include "store/stored_int.h"
#include "store/users_file_io.h"
#include "store/users_file_path.h"
#include "xml/marklet.h"
#include "xml/utf_convert.h"

using Marklet::XMLElement;
using Marklet::XMLVariable;

namespace {

// An attribute of `element`, created empty (in memory) when missing.
std::shared_ptr<XMLVariable> Attribute(XMLElement& element, const char* name) {
  return element.FindVariable(name, true, "");
}

std::u16string TextAttribute(XMLElement& element, const char* name) {
  return Marklet::Utf8ToUtf16(Attribute(element, name)->GetValue());
}

int IntAttribute(XMLElement& element, const char* name) {
  return ParseStoredInt(Attribute(element, name)->GetValue());
}

// The "users" element, created in memory when the file has none.
XMLElement& UsersOf(Marklet::XMLDocument& document) {
  return *document.GetRootElement().FindElement("users", true);
}

// Users files are small (thousands of entries take well under a megabyte);
// anything larger is not read.
constexpr size_t kMaxUsersFileBytes = 16 * 1024 * 1024;

enum class Loaded {
  Whole,    // read and parsed to the end of its root element
  Missing,  // no file yet (or an empty one): writers create it
  Damaged,  // there but unreadable, too large, cut short or with text that
            // ends at a zero before its first character: readers use what
            // was read, writers must not replace it
};

// Loads `file` into `document` (which is cleared first).
Loaded LoadUsersFile(const UsersFile& file, Marklet::XMLDocument& document) {
  Marklet::XMLDocument::LoadDetails details;
  const int status = document.Load(file.path.c_str(), kMaxUsersFileBytes, &details);
  if (details.read == ostrel::ReadResult::Missing) return Loaded::Missing;
  if (details.read != ostrel::ReadResult::Read) {
    OSTREL_REPORT_EVENT("users file could not be read");
    return Loaded::Damaged;
  }
  if (details.textLength == 0) {
    // A zero first character (UTF-16 big-endian without a byte-order mark, a
    // file damaged at its start) hides whatever follows; only a file with no
    // text at all is empty.
    if (!details.cutAtZero) return Loaded::Missing;
    OSTREL_REPORT_EVENT("users file text ends at a zero before its first character");
    return Loaded::Damaged;
  }
  if (status != Marklet::XML_SUCCESS || !document.RootClosed()) {
    OSTREL_REPORT_FAILURE("users file parse", status != 0 ? status : Marklet::XML_UNTERMINATED);
    return Loaded::Damaged;
  }
  return Loaded::Whole;
}

// One "u" element as the provider reads it.
UserEntry EntryOf(XMLElement& element) {
  UserEntry read;
  read.user = TextAttribute(element, "u");
  read.domain = TextAttribute(element, "d");
  read.passwordBlob = Attribute(element, "p")->GetBinaryValue();
  read.recordBlob = Attribute(element, "k")->GetBinaryValue();
  read.recordLength = IntAttribute(element, "ke");
  const std::shared_ptr<XMLVariable> counter = element.FindVariable("kc", false);
  if (counter != nullptr) {
    read.hasCounter = ParseStoredCounter(counter->GetValue(), &read.counter);
    // Refusing the logon over a damaged value would lock the person out;
    // it counts as no counter, and the next logon writes a good one.
    if (!read.hasCounter) OSTREL_REPORT_EVENT("signature counter of an entry unreadable; taken as none");
  }
  return read;
}

// Loads `file` for a change. False, with the refusal reported, when the file
// is there but did not load whole: saving it would drop what was not read.
bool LoadForChange(const UsersFile& file, Marklet::XMLDocument& document) {
  if (LoadUsersFile(file, document) != Loaded::Damaged) return true;
  OSTREL_REPORT_EVENT("users file does not load completely; left as it is");
  return false;
}

// Saves `document` over `file` with the file's rights. Call with the
// exclusive lock held.
bool Save(const Marklet::XMLDocument& document, const UsersFile& file) {
  const UsersFileRights rights(file);
  if (!rights.ready()) return false;
  const std::string path = ostrel::Utf16ToUtf8(file.path);
  if (document.Save(path.c_str(), rights.options()) != Marklet::XML_SUCCESS) {
    OSTREL_REPORT_EVENT("users file could not be saved");
    return false;
  }
  return true;
}

// A zero-filled byte buffer that wipes itself; holds decrypted secrets.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : bytes_(size, 0) {}
  ~SecretBuffer() {
    if (!bytes_.empty()) SecureWipe(bytes_.data(), bytes_.size());
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  uint8_t* data() { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Re-protects the "p" blob of `entry` for the current account when it opens
// to exactly a PasswordBlock; otherwise leaves it.
void ReprotectPassword(XMLElement& entry) {
  const std::shared_ptr<XMLVariable> p = Attribute(entry, "p");
  const std::vector<uint8_t> blob = p->GetBinaryValue();
  SecretBuffer plain(kPasswordBlockSize);
  if (!UnprotectSecret(blob.data(), blob.size(), plain.data(), kPasswordBlockSize)) return;
  std::vector<uint8_t> fresh;
  if (ProtectSecret(plain.data(), kPasswordBlockSize, false, fresh)) {
    p->SetBinaryValue(fresh.data(), fresh.size());
  }
}

// Re-protects the "k" blob of `entry` for the current account when it opens
// to exactly "ke" bytes; otherwise leaves it. "ke" = 0 leaves it untouched.
void ReprotectRecord(XMLElement& entry) {
  const int length = IntAttribute(entry, "ke");
  if (length == 0) return;
  const std::shared_ptr<XMLVariable> k = Attribute(entry, "k");
  const std::vector<uint8_t> blob = k->GetBinaryValue();
  // A protected blob is always longer than its plaintext, so a length that is
  // negative or beyond the blob cannot match; it is not allocated.
  if (length < 0 || static_cast<size_t>(length) > blob.size()) return;
  const size_t n = static_cast<size_t>(length);
  SecretBuffer plain(n + 100);
  if (!UnprotectSecret(blob.data(), blob.size(), plain.data(), n)) return;
  std::vector<uint8_t> fresh;
  if (ProtectSecret(plain.data(), n, false, fresh)) k->SetBinaryValue(fresh.data(), fresh.size());
}

// Runs `body` and returns its result; an exception (a failed allocation, in
// practice) becomes `failure`. Entry points run inside the logon process,
// where an escaping exception would end it.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_EVENT("out of memory");
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
  return failure;
}

}  // namespace

UsersFile UsersFileOf(CredentialKind kind) noexcept {
  return Guarded(UsersFile{std::u16string(), kind},
                 [&] { return UsersFile{UsersFilePath(kind), kind}; });
}

bool AddEntry(const UsersFile& file, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) noexcept {
  return Guarded(false, [&] {
    if (file.path.empty() || record == nullptr || recordLength != kStoredRecordSize) {
      return false;
    }
    const bool machineScope = file.kind == CredentialKind::Local;
    std::vector<uint8_t> passwordBlob;
    std::vector<uint8_t> recordBlob;
    {
      PasswordBlock block;
      if (!block.Fill(password)) return false;
      if (!ProtectSecret(block.data(), block.size(), machineScope, passwordBlob)) return false;
    }
    if (!ProtectSecret(record, recordLength, machineScope, recordBlob)) return false;

    UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kWriterLockWaitMs);
    if (!lock.held()) return false;
    Marklet::XMLDocument document;
    if (!LoadForChange(file, document)) return false;
    XMLElement& users = UsersOf(document);
    XMLElement entry("u");
    // Texts go in as C text, so a zero unit cannot reach the file (see SetPreferredKey).
    entry.AddVariable("d", Marklet::Utf16ToUtf8(domain).c_str());
    entry.AddVariable("u", Marklet::Utf16ToUtf8(user).c_str());
    entry.AddVariable("p", "")->SetBinaryValue(passwordBlob.data(), passwordBlob.size());
    entry.AddVariable("ke", FormatStoredInt(static_cast<int>(kStoredRecordSize)).c_str());
    entry.AddVariable("k", "")->SetBinaryValue(recordBlob.data(), recordBlob.size());
    entry.AddVariable("kp", "0");
    users.AddElement(entry);
    return Save(document, file);
  });
}

bool AddEntry(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) noexcept {
  return Guarded(false, [&] {
    return AddEntry(UsersFileOf(kind), domain, user, password, record, recordLength);
  });
}

bool RemoveEntry(const UsersFile& file, size_t position) noexcept {
  return Guarded(false, [&] {
    if (file.path.empty()) return false;
    UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kWriterLockWaitMs);
    if (!lock.held()) return false;
    Marklet::XMLDocument document;
    if (!LoadForChange(file, document)) return false;
    XMLElement& users = UsersOf(document);
    if (position >= users.GetChildren().size()) {
      OSTREL_REPORT_EVENT("no entry at that position; file left as it is");
      return false;
    }
    users.RemoveElement(position);
    return Save(document, file);
  });
}

bool RemoveEntry(CredentialKind kind, size_t position) noexcept {
  return Guarded(false, [&] {
    return RemoveEntry(UsersFileOf(kind), position);
  });
}

bool SetPreferredKey(const UsersFile& file, const std::u16string& devicePath) noexcept {
  return Guarded(false, [&] {
    if (file.path.empty()) return false;
    UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kWriterLockWaitMs);
    if (!lock.held()) return false;
    Marklet::XMLDocument document;
    if (!LoadForChange(file, document)) return false;
    // As C text: a zero unit ends the path rather than landing in the file,
    // where it would end the readable text of the whole document.
    Attribute(document.GetRootElement(), "hid")->SetValue(Marklet::Utf16ToUtf8(devicePath).c_str());
    return Save(document, file);
  });
}

bool SetPreferredKey(const std::u16string& devicePath) noexcept {
  return Guarded(false, [&] {
    const bool local = SetPreferredKey(UsersFileOf(CredentialKind::Local), devicePath);
    const bool remote = SetPreferredKey(UsersFileOf(CredentialKind::Remote), devicePath);
    return local && remote;
  });
}

std::u16string ReadPreferredKey(const UsersFile& file) noexcept {
  return Guarded(std::u16string(), [&] {
    if (file.path.empty()) return std::u16string();
    // Readers go on without the lock when it cannot be had soon: they only
    // read, and a replaced file is always whole.
    UsersFileLock lock(file, UsersFileLock::Mode::Shared, kBriefLockWaitMs);
    Marklet::XMLDocument document;
    LoadUsersFile(file, document);
    return TextAttribute(document.GetRootElement(), "hid");
  });
}

std::u16string ReadPreferredKey(CredentialKind kind) noexcept {
  return Guarded(std::u16string(), [&] {
    return ReadPreferredKey(UsersFileOf(kind));
  });
}

std::vector<EntrySummary> ListEntries(const UsersFile& file) noexcept {
  return Guarded(std::vector<EntrySummary>(), [&] {
    std::vector<EntrySummary> entries;
    if (file.path.empty()) return entries;
    UsersFileLock lock(file, UsersFileLock::Mode::Shared, kBriefLockWaitMs);
    Marklet::XMLDocument document;
    LoadUsersFile(file, document);
    for (const std::shared_ptr<XMLElement>& entry : UsersOf(document).GetChildren()) {
      entries.push_back(EntrySummary{TextAttribute(*entry, "d"), TextAttribute(*entry, "u")});
    }
    return entries;
  });
}

EntryListing ListEntriesChecked(const UsersFile& file) noexcept {
  return Guarded(EntryListing{{}, UsersFileLoad::kDamaged}, [&] {
    EntryListing listing;
    if (file.path.empty()) {
      listing.load = UsersFileLoad::kDamaged;
      return listing;
    }
    UsersFileLock lock(file, UsersFileLock::Mode::Shared, kBriefLockWaitMs);
    Marklet::XMLDocument document;
    switch (LoadUsersFile(file, document)) {
      case Loaded::Whole: listing.load = UsersFileLoad::kWhole; break;
      case Loaded::Missing: listing.load = UsersFileLoad::kNone; break;
      case Loaded::Damaged: listing.load = UsersFileLoad::kDamaged; break;
    }
    for (const std::shared_ptr<XMLElement>& entry : UsersOf(document).GetChildren()) {
      listing.entries.push_back(EntrySummary{TextAttribute(*entry, "d"), TextAttribute(*entry, "u")});
    }
    return listing;
  });
}

std::vector<EntrySummary> ListEntries(CredentialKind kind) noexcept {
  return Guarded(std::vector<EntrySummary>(), [&] {
    return ListEntries(UsersFileOf(kind));
  });
}

bool ReadEntry(const UsersFile& file, size_t position, UserEntry& entry) noexcept {
  return Guarded(false, [&] {
    if (file.path.empty()) return false;
    UsersFileLock lock(file, UsersFileLock::Mode::Shared, kBriefLockWaitMs);
    Marklet::XMLDocument document;
    LoadUsersFile(file, document);
    XMLElement::ElementList& children = UsersOf(document).GetChildren();
    if (position >= children.size()) return false;
    // Built aside first, so a failure leaves `entry` as it was.
    UserEntry read = EntryOf(*children[position]);
    entry = std::move(read);
    return true;
  });
}

std::vector<UserEntry> ReadEntries(const UsersFile& file) noexcept {
  return Guarded(std::vector<UserEntry>(), [&] {
    std::vector<UserEntry> entries;
    if (file.path.empty()) return entries;
    UsersFileLock lock(file, UsersFileLock::Mode::Shared, kBriefLockWaitMs);
    Marklet::XMLDocument document;
    LoadUsersFile(file, document);
    for (const std::shared_ptr<XMLElement>& element : UsersOf(document).GetChildren())
      entries.push_back(EntryOf(*element));
    return entries;
  });
}

bool ReadEntry(CredentialKind kind, size_t position, UserEntry& entry) noexcept {
  return Guarded(false, [&] {
    return ReadEntry(UsersFileOf(kind), position, entry);
  });
}

int ReprotectEntries(const std::u16string& localPath) noexcept {
  return Guarded(-1, [&] {
    const UsersFile file{localPath, CredentialKind::Local};
    if (file.path.empty()) return -1;
    // On the logon screen's thread: when another process holds the file, do
    // nothing this time; the next count tries again.
    UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kBriefLockWaitMs);
    if (!lock.held()) return -1;
    Marklet::XMLDocument document;
    if (!LoadForChange(file, document)) return -1;
    int handled = 0;
    for (const std::shared_ptr<XMLElement>& entry : UsersOf(document).GetChildren()) {
      const std::shared_ptr<XMLVariable> kp = Attribute(*entry, "kp");
      if (ParseStoredInt(kp->GetValue()) != 0) continue;
      ReprotectPassword(*entry);
      ReprotectRecord(*entry);
      kp->SetValue("1");
      ++handled;
    }
    if (handled == 0) return 0;
    return Save(document, file) ? handled : -1;
  });
}

CounterWrite RecordSignatureCounter(const UsersFile& file, size_t position, const std::vector<uint8_t>& recordBlob,
                                    uint32_t counter) noexcept {
  return Guarded(CounterWrite::kFailed, [&] {
    if (file.path.empty()) return CounterWrite::kFailed;
    // On the logon path: another process holding the file must not hold up
    // the logon; the counter is then written by a later logon.
    UsersFileLock lock(file, UsersFileLock::Mode::Exclusive, kBriefLockWaitMs);
    if (!lock.held()) {
      OSTREL_REPORT_EVENT("users file busy; signature counter not written this time");
      return CounterWrite::kBusy;
    }
    Marklet::XMLDocument document;
    if (LoadUsersFile(file, document) != Loaded::Whole) {
      OSTREL_REPORT_EVENT("users file does not load completely; signature counter not written");
      return CounterWrite::kFailed;
    }
    XMLElement::ElementList& children = UsersOf(document).GetChildren();
    if (position >= children.size() || Attribute(*children[position], "k")->GetBinaryValue() != recordBlob) {
      OSTREL_REPORT_EVENT("entry moved or changed; signature counter not written");
      return CounterWrite::kNoEntry;
    }
    XMLElement& element = *children[position];
    uint32_t stored = 0;
    const std::shared_ptr<XMLVariable> kc = element.FindVariable("kc", false);
    if (kc != nullptr && ParseStoredCounter(kc->GetValue(), &stored) && stored >= counter) {
      return CounterWrite::kNotHigher;
    }
    Attribute(element, "kc")->SetValue(FormatStoredCounter(counter).c_str());
    return Save(document, file) ? CounterWrite::kWritten : CounterWrite::kFailed;
  });
}

CounterWrite RecordSignatureCounter(CredentialKind kind, size_t position, const std::vector<uint8_t>& recordBlob,
                                    uint32_t counter) noexcept {
  return Guarded(CounterWrite::kFailed, [&] {
    return RecordSignatureCounter(UsersFileOf(kind), position, recordBlob, counter);
  });
}
