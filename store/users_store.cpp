// The operations on the users files.
//
// File layout: root element (named "e" when the store creates the file) with
// the preferred key's device path in attribute "hid"; child "users"; one "u"
// per entry with attributes, in this order:
//   d  domain (UTF-8)           u  user name (UTF-8)
//   p  base64 protected PasswordBlock (2000-byte plaintext)
//   ke plaintext length of k    k  base64 protected registration record
//   kp 0 as written here, 1 once ReprotectEntries has handled the entry
#include "store/users_store.h"

#include <cstring>
#include <memory>

#include "common/secure_wipe.h"
#include "store/secret_protection.h"
#include "store/stored_int.h"
#include "store/users_file_io.h"
#include "store/users_file_path.h"
#include "xml/marklet.h"
#include "xml/utf_convert.h"

using Marklet::XMLDocument;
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
XMLElement& UsersOf(XMLDocument& document) {
  return *document.GetRootElement().FindElement("users", true);
}

// The bytes the document is stored as: UTF-16LE after FF FE when the header
// says exactly "UTF-16", else UTF-8 after EF BB BF.
std::string DocumentBytes(const XMLDocument& document) {
  const std::string text = document.Serialize();
  if (document.GetHeader().encoding.GetValue() != "UTF-16") return "\xEF\xBB\xBF" + text;
  const std::u16string wide = Marklet::Utf8ToUtf16(text);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + 2 * wide.size());
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool Save(const XMLDocument& document, const UsersFile& file) {
  return ReplaceUsersFile(file, DocumentBytes(document));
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

}  // namespace

UsersFile UsersFileOf(CredentialKind kind) { return UsersFile{UsersFilePath(kind), kind}; }

bool AddEntry(const UsersFile& file, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) {
  if (file.path.empty() || record == nullptr || recordLength != kRegistrationRecordSize) return false;
  const bool machineScope = file.kind == CredentialKind::Local;
  std::vector<uint8_t> passwordBlob;
  std::vector<uint8_t> recordBlob;
  {
    PasswordBlock block;
    if (!block.Fill(password)) return false;
    if (!ProtectSecret(block.data(), block.size(), machineScope, passwordBlob)) return false;
  }
  if (!ProtectSecret(record, recordLength, machineScope, recordBlob)) return false;

  UsersFileLock lock(file, UsersFileLock::Mode::Exclusive);
  if (!lock.held()) return false;
  XMLDocument document(file.path);
  XMLElement& users = UsersOf(document);
  XMLElement entry("u");
  // Texts go in as C text, so a zero unit cannot reach the file (see SetPreferredKey).
  entry.AddVariable("d", Marklet::Utf16ToUtf8(domain).c_str());
  entry.AddVariable("u", Marklet::Utf16ToUtf8(user).c_str());
  entry.AddVariable("p", "")->SetBinaryValue(passwordBlob.data(), passwordBlob.size());
  entry.AddVariable("ke", FormatStoredInt(static_cast<int>(kRegistrationRecordSize)).c_str());
  entry.AddVariable("k", "")->SetBinaryValue(recordBlob.data(), recordBlob.size());
  entry.AddVariable("kp", "0");
  users.AddElement(entry);
  return Save(document, file);
}

bool AddEntry(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
              const char16_t* password, const uint8_t* record, size_t recordLength) {
  return AddEntry(UsersFileOf(kind), domain, user, password, record, recordLength);
}

bool RemoveEntry(const UsersFile& file, size_t position) {
  if (file.path.empty()) return false;
  UsersFileLock lock(file, UsersFileLock::Mode::Exclusive);
  if (!lock.held()) return false;
  XMLDocument document(file.path);
  XMLElement& users = UsersOf(document);
  if (position >= users.GetChildren().size()) return false;
  users.RemoveElement(position);
  return Save(document, file);
}

bool RemoveEntry(CredentialKind kind, size_t position) {
  return RemoveEntry(UsersFileOf(kind), position);
}

bool SetPreferredKey(const UsersFile& file, const std::u16string& devicePath) {
  if (file.path.empty()) return false;
  UsersFileLock lock(file, UsersFileLock::Mode::Exclusive);
  if (!lock.held()) return false;
  XMLDocument document(file.path);
  // As C text: a zero unit ends the path rather than landing in the file,
  // where it would end the readable text of the whole document.
  Attribute(document.GetRootElement(), "hid")->SetValue(Marklet::Utf16ToUtf8(devicePath).c_str());
  return Save(document, file);
}

bool SetPreferredKey(const std::u16string& devicePath) {
  const bool local = SetPreferredKey(UsersFileOf(CredentialKind::Local), devicePath);
  const bool remote = SetPreferredKey(UsersFileOf(CredentialKind::Remote), devicePath);
  return local && remote;
}

std::u16string ReadPreferredKey(const UsersFile& file) {
  if (file.path.empty()) return std::u16string();
  // Readers go on without the lock when it cannot be had: they only read,
  // and a replaced file is always whole.
  UsersFileLock lock(file, UsersFileLock::Mode::Shared);
  XMLDocument document(file.path);
  return TextAttribute(document.GetRootElement(), "hid");
}

std::u16string ReadPreferredKey(CredentialKind kind) { return ReadPreferredKey(UsersFileOf(kind)); }

std::vector<EntrySummary> ListEntries(const UsersFile& file) {
  std::vector<EntrySummary> entries;
  if (file.path.empty()) return entries;
  UsersFileLock lock(file, UsersFileLock::Mode::Shared);
  XMLDocument document(file.path);
  for (const std::shared_ptr<XMLElement>& entry : UsersOf(document).GetChildren()) {
    entries.push_back(EntrySummary{TextAttribute(*entry, "d"), TextAttribute(*entry, "u")});
  }
  return entries;
}

std::vector<EntrySummary> ListEntries(CredentialKind kind) { return ListEntries(UsersFileOf(kind)); }

bool ReadEntry(const UsersFile& file, size_t position, UserEntry& entry) {
  if (file.path.empty()) return false;
  UsersFileLock lock(file, UsersFileLock::Mode::Shared);
  XMLDocument document(file.path);
  XMLElement::ElementList& children = UsersOf(document).GetChildren();
  if (position >= children.size()) return false;
  XMLElement& element = *children[position];
  entry.user = TextAttribute(element, "u");
  entry.domain = TextAttribute(element, "d");
  entry.passwordBlob = Attribute(element, "p")->GetBinaryValue();
  entry.recordBlob = Attribute(element, "k")->GetBinaryValue();
  entry.recordLength = IntAttribute(element, "ke");
  return true;
}

bool ReadEntry(CredentialKind kind, size_t position, UserEntry& entry) {
  return ReadEntry(UsersFileOf(kind), position, entry);
}

int ReprotectEntries(const std::u16string& localPath) {
  const UsersFile file{localPath, CredentialKind::Local};
  if (file.path.empty()) return -1;
  UsersFileLock lock(file, UsersFileLock::Mode::Exclusive);
  if (!lock.held()) return -1;
  XMLDocument document(file.path);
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
}
