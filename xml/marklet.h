// Marklet: the small XML library behind the users files and the update
// service. Everything lives in namespace Marklet.
//
// Text in the model is UTF-8 in ordinary byte strings; names and values are
// compared byte for byte and case-sensitively. Items are held through
// shared_ptr; every list owns what it holds. Operations that can fail
// return 0 or a negative status; GetVariableValue throws XML_ERROR.
//
// A document and its elements are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_replace.h"
#include "xml/base64.h"
#include "xml/dual_string.h"

namespace Marklet {

// Statuses of the library. Some values are shared by more than one
// operation; the enumerator names say which use is meant.
enum XML_ERROR : int {
  XML_SUCCESS = 0,
  XML_OUT_OF_RANGE = -1,    // RemoveElement index too large; Load: file not opened
  XML_WRONG_STATE = -2,     // declaration or DOCTYPE where it may not stand
  XML_ATTRIBUTE_ORDER = -3, // "=" or a quoted value out of order
  XML_SAVE_FAILED = -3,     // Save could not write and replace the file
  XML_UNTERMINATED = -4,    // comment or CDATA unterminated or misplaced
  XML_NO_ATTRIBUTE = -4,    // GetVariableValue(nullptr) on an element without attributes
};

// Position meaning "after the last child element".
constexpr uint64_t kAfterLastChild = ~uint64_t{0};

// Replaces & (unless followed by #), <, > and " with their entities.
// A null text gives "".
std::string EscapeText(const char* text);
std::string EscapeText(std::string_view text);
// Replaces &amp; &quot; &gt; &lt; in one left-to-right pass; every other
// reference stays as it is. A null text gives "".
std::string UnescapeText(const char* text);
std::string UnescapeText(std::string_view text);

class XMLElement;
class XMLDocument;
class XMLParser;

// A text item: the base of every attribute, text run, comment, CDATA
// section and DOCTYPE. `position` is the index of the child element before
// which the item is written; kAfterLastChild puts it after the last child.
class XMLContent {
 public:
  XMLContent() = default;
  explicit XMLContent(const char* value, uint64_t position = kAfterLastChild);
  XMLContent(std::string_view value, uint64_t position);
  XMLContent(const XMLContent&) = default;
  XMLContent& operator=(const XMLContent&) = default;

  // The item's text as it is written into a document: the escaped value,
  // or the value itself when `raw`.
  virtual std::string Serialize(bool raw) const;
  virtual ~XMLContent();

  const std::string& GetValue() const { return value; }
  std::string& GetValue() { return value; }
  // A null text empties the value.
  void SetValue(const char* text);
  void SetValue(std::string_view text);
  // Stores `bytes` as base64 with CR LF after every 72 characters.
  void SetBinaryValue(const void* bytes, size_t length);
  // Decodes the value as base64, skipping characters outside the alphabet.
  std::vector<uint8_t> GetBinaryValue() const;

  uint64_t GetPosition() const { return position; }
  void SetPosition(uint64_t newPosition) { position = newPosition; }

 protected:
  std::string value;
  uint64_t position = kAfterLastChild;

  friend class XMLElement;
  friend class XMLParser;
};

// An attribute: name="value". Default-constructed: name "v", empty value.
class XMLVariable : public XMLContent {
 public:
  XMLVariable() = default;
  // A null name or value gives an empty one; the name is not trimmed.
  XMLVariable(const char* name, const char* value);
  XMLVariable(std::string_view name, std::string_view value);

  std::string Serialize(bool raw) const override;

  const std::string& GetName() const { return name; }
  // Assigns the name, then removes trailing space, LF, CR and TAB.
  void SetName(const char* text);
  void SetName(std::string_view text);

 protected:
  std::string name = "v";

  friend class XMLElement;
  friend class XMLParser;
};

// <!--value-->, never escaped.
class XMLComment : public XMLContent {
 public:
  using XMLContent::XMLContent;
  std::string Serialize(bool raw) const override;
};

// <![CDATA[value]]>, never escaped.
class XMLCData : public XMLContent {
 public:
  using XMLContent::XMLContent;
  std::string Serialize(bool raw) const override;
};

// <!DOCTYPE value>, never escaped. An empty value means no DOCTYPE.
class XMLDocType : public XMLContent {
 public:
  using XMLContent::XMLContent;
  std::string Serialize(bool raw) const override;
};

class XMLElement {
 public:
  using ElementList = std::vector<std::shared_ptr<XMLElement>>;
  using VariableList = std::vector<std::shared_ptr<XMLVariable>>;
  using ContentList = std::vector<std::shared_ptr<XMLContent>>;
  using CommentList = std::vector<std::shared_ptr<XMLComment>>;
  using CDataList = std::vector<std::shared_ptr<XMLCData>>;

  // Named "e", with room for 100 children and 20 attributes.
  XMLElement();
  // A null text gives an empty element named "e"; a text starting with "<"
  // is parsed as a whole document and this element becomes its root
  // element; any other text is the name.
  explicit XMLElement(const char* text);
  // Copies name, attributes, text items, comments and CDATA items, and the
  // direct children as new elements (their own children are shared with
  // `other`). The copy gets a new identity.
  XMLElement(const XMLElement& other);
  // An empty element named exactly `name` (no parsing), reserving nothing.
  struct NameOnly {};
  XMLElement(NameOnly, std::string_view name);
  XMLElement& operator=(const XMLElement&) = delete;
  // Releases the subtree without recursion, so any depth is safe.
  ~XMLElement();

  const std::string& GetName() const { return name; }
  void SetName(const char* text);
  void SetName(std::string_view text);

  ElementList& GetChildren() { return children; }
  const ElementList& GetChildren() const { return children; }
  VariableList& GetVariables() { return variables; }
  const VariableList& GetVariables() const { return variables; }
  ContentList& GetContents() { return contents; }
  const ContentList& GetContents() const { return contents; }
  CommentList& GetComments() { return comments; }
  const CommentList& GetComments() const { return comments; }
  CDataList& GetCDatas() { return cdatas; }
  const CDataList& GetCDatas() const { return cdatas; }

  uint64_t GetIdentity() const { return identity; }
  uint64_t GetParentIdentity() const { return parentIdentity; }

  // The first child named `name`; when there is none and `create` is true,
  // a new child of that name is appended and returned. Null name: empty.
  std::shared_ptr<XMLElement> FindElement(const char* name, bool create = false);
  std::shared_ptr<XMLElement> FindElement(std::string_view name, bool create = false);
  // The first attribute named `name`; when there is none and `create` is
  // true, one with `defaultValue` is appended and returned. Null name: empty.
  std::shared_ptr<XMLVariable> FindVariable(const char* name, bool create = false,
                                            const char* defaultValue = nullptr);
  std::shared_ptr<XMLVariable> FindVariable(std::string_view name, bool create = false,
                                            std::string_view defaultValue = {});
  // The value of attribute `name`, created empty when missing. A null name
  // gives the first attribute's value; throws XML_NO_ATTRIBUTE when there
  // is none.
  std::string& GetVariableValue(const char* name);

  // Inserts a copy of `element` (see the copy constructor) at index
  // min(position, number of children) and returns it.
  std::shared_ptr<XMLElement> AddElement(const XMLElement& element,
                                         uint64_t position = kAfterLastChild);
  // Appends an attribute; a null name or value gives an empty one.
  std::shared_ptr<XMLVariable> AddVariable(const char* name, const char* value);
  std::shared_ptr<XMLVariable> AddVariable(std::string_view name, std::string_view value);
  std::shared_ptr<XMLContent> AddContent(const char* text, uint64_t position = kAfterLastChild);
  std::shared_ptr<XMLComment> AddComment(const char* text, uint64_t position = kAfterLastChild);
  std::shared_ptr<XMLCData> AddCData(const char* text, uint64_t position = kAfterLastChild);
  // Removes child `index`. Returns the new number of children, or -1 when
  // `index` is not less than the number of children.
  int64_t RemoveElement(uint64_t index);
  // Empties all five lists and names the element "e".
  void Clear();

  // Appends the element's text to `out`, indented by `depth` TABs; names
  // and attributes are escaped unless `raw`. Works without recursion.
  void Serialize(std::string& out, bool raw, size_t depth) const;

 private:
  std::string name = "e";
  ElementList children;
  VariableList variables;
  ContentList contents;
  CommentList comments;
  CDataList cdatas;
  uint64_t parentIdentity = 0;
  uint64_t identity = 0;

  friend class XMLParser;
  friend class XMLDocument;
};

// The XML declaration's three attributes.
struct XMLHeader {
  XMLVariable version{"version", "1.0"};
  XMLVariable encoding{"encoding", "UTF-8"};
  XMLVariable standalone{"standalone", "yes"};
};

// How Save sets up the file it writes: the security of the new file and
// whether temporaries of interrupted saves are cleaned up (see
// common/file_replace.h).
using SaveOptions = ostrel::ReplaceOptions;

class XMLDocument {
 public:
  // Default header, no DOCTYPE, root named "e".
  XMLDocument();
  // Loads the file at `path` (UTF-16). A file that cannot be opened leaves
  // the empty document; nothing is reported (use Load for a status).
  explicit XMLDocument(const char16_t* path);
  explicit XMLDocument(const std::u16string& path);
  // Parses `length` bytes of text in memory; the status is not kept.
  XMLDocument(const char* text, size_t length);
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;

  // Clears the document, remembers `path` and loads the file: UTF-8 with
  // or without EF BB BF, or UTF-16LE after FF FE. Returns the parse status,
  // or XML_OUT_OF_RANGE (-1) when the file cannot be read.
  int Load(const char16_t* path);
  // What a Load found, for callers that must tell a missing file from one
  // that is there but unreadable or cut short.
  struct LoadDetails {
    ostrel::ReadResult read = ostrel::ReadResult::Missing;
    size_t textLength = 0;  // bytes of decoded text that were parsed
    bool cutAtZero = false;  // the text ended at a zero before the file's end
  };
  // The same, refusing (-1) a file longer than `maxBytes`; fills `details`
  // when it is not null.
  int Load(const char16_t* path, size_t maxBytes, LoadDetails* details = nullptr);
  // Parses `length` bytes of text into this document, adding to what it
  // holds (a second top-level element goes into the same root). Returns 0,
  // -2 for a declaration or DOCTYPE where it may not stand, -3 for an
  // attribute out of order, -4 for a comment or CDATA section that is
  // unterminated or misplaced. What was read before a failure is kept.
  // The text need not be zero-terminated.
  int Parse(const char* text, size_t length);

  // True when the last Parse (or Load) read the end of the root element:
  // the text was not cut short inside it. False after Clear.
  bool RootClosed() const { return rootClosed; }

  XMLElement& GetRootElement() { return root; }
  const XMLElement& GetRootElement() const { return root; }
  XMLHeader& GetHeader() { return header; }
  const XMLHeader& GetHeader() const { return header; }
  XMLDocType& GetDocType() { return docType; }
  const XMLDocType& GetDocType() const { return docType; }
  std::vector<std::shared_ptr<XMLComment>>& GetPrologComments() { return prologComments; }
  const std::string& GetFileName() const { return fileName; }

  // Clears the root, prolog comments and DOCTYPE; restores the header.
  void Clear();
  // The whole document as text (UTF-8).
  std::string Serialize() const;
  // Writes the document to `fileName` (UTF-8 path; null: the document's
  // own path): UTF-16LE with FF FE when the header's encoding is exactly
  // "UTF-16", else UTF-8 with EF BB BF; the declaration written names the
  // encoding actually written (a header naming another encoding is written
  // as "UTF-8" when the text goes out as UTF-8). The text goes to a new
  // file in the same folder which then replaces the target, so a failure
  // leaves the old file whole. Returns 0, or -3 on failure.
  int Save(const char* fileName = nullptr) const;
  int Save(const char* fileName, const SaveOptions& options) const;

 private:
  // The document's text with `encodingName` in the declaration.
  std::string SerializeDeclaring(std::string_view encodingName) const;

  std::string fileName;
  bool rootClosed = false;
  XMLHeader header;
  XMLDocType docType;
  std::vector<std::shared_ptr<XMLComment>> prologComments;
  XMLElement root;

  friend class XMLParser;
};

}  // namespace Marklet
