// A lenient single forward scan. It checks little beyond the order of
// declarations, comments, CDATA sections and attributes; end tags close
// the open element whatever their name. The scan keeps a stack of open
// elements, so closing an element finds its parent in constant time and
// nesting depth costs no machine stack.
//
// What the scan keeps: element names trimmed, not unescaped; attribute
// names unescaped, trailing whitespace removed; attribute values exactly
// as quoted, unescaped (character references included); text runs without
// their leading whitespace, unescaped likewise, positioned before the next
// child element (or after the last one when an end tag ends them); text
// that stands right before a comment or CDATA section is kept as a text
// run of its own. Attribute values, of elements and of the declaration,
// stand in double or single quotes; the other quote is ordinary text
// inside them.
#include "xml/parser.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "xml/escape.h"
#include "xml/marklet.h"

namespace Marklet {

class XMLParser {
 public:
  XMLParser(XMLDocument& document, const char* text, size_t length, bool bulkScans)
      : doc(document), t(text), n(length), bulk(bulkScans) {
    pending.reserve(100000);
  }

  int Run();

 private:
  // Whitespace as the parser sees it.
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  bool StartsWith(size_t at, std::string_view s) const {
    return n - at >= s.size() && std::memcmp(t + at, s.data(), s.size()) == 0;
  }

  // Appends t[from, to) of a text run to pending, dropping leading
  // whitespace while pending is empty.
  void AppendText(size_t from, size_t to) {
    if (pending.empty()) {
      while (from < to && IsSpace(t[from])) ++from;
    }
    pending.append(t + from, to - from);
  }

  std::string Unescaped() const {
    std::string out;
    out.reserve(pending.size());
    AppendUnescaped(out, pending);
    return out;
  }
  std::string UnescapedValue() const {
    std::string out;
    out.reserve(pending.size());
    AppendUnescapedValue(out, pending);
    return out;
  }

  // Element name: pending trimmed at both ends by isspace.
  void TakeName() {
    size_t b = 0, e = pending.size();
    while (b < e && std::isspace(static_cast<unsigned char>(pending[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(pending[e - 1]))) --e;
    current->name.assign(pending, b, e - b);
    namePending = false;
    pending.clear();
  }

  void AddText(uint64_t position) {
    auto item = std::make_shared<XMLContent>();
    item->value = UnescapedValue();
    item->position = position;
    current->contents.push_back(std::move(item));
    pending.clear();
  }

  // Events.
  int DeclarationStart();
  int DeclarationEnd();
  int DocTypeStart();
  int DocTypeEnd();
  int CommentStart();
  int CommentEnd();
  int CDataStart();
  int CDataEnd();
  int AttributeName();
  int AttributeValue();
  void ElementStart();
  void ElementEnd();

  XMLDocument& doc;
  const char* t;
  size_t n;
  bool bulk;

  std::string pending;                // text collected since the last event
  XMLElement* current = nullptr;      // element being filled; null outside the root
  std::vector<XMLElement*> open;      // open elements, innermost last
  int declarationState = 0;           // 0 none yet, 1 inside "<?xml " ... "?>", 2 done
  int docTypeState = 0;               // 0 none yet, 1 inside "<!DOCTYPE " ... ">", 2 done
  bool inComment = false;
  bool inCData = false;
  int attributeState = 0;             // 0 outside, 1 after "=", 2 inside the quoted value
  char quote = '"';                   // the quote that opened the value being read
  bool namePending = false;           // "<" seen, element name not yet taken
  bool inContent = true;              // false while inside a start tag
  bool inEndTag = false;              // from "</" to its ">"
  std::string scratchName;            // name of the attribute being read
};

int XMLParser::DeclarationStart() {
  if (declarationState > 0) return -2;
  declarationState = 1;
  return 0;
}

int XMLParser::DeclarationEnd() {
  if (declarationState != 1) return -2;
  declarationState = 2;
  return 0;
}

int XMLParser::DocTypeStart() {
  if (docTypeState >= 1) return -2;
  docTypeState = 1;
  return 0;
}

int XMLParser::DocTypeEnd() {
  if (docTypeState != 1) return -2;
  docTypeState = 2;
  doc.docType.value = Unescaped();
  pending.clear();
  return 0;
}

int XMLParser::CommentStart() {
  if (inComment) return -4;
  // Text that stands right before the comment is kept as a text item.
  if (current != nullptr && !pending.empty()) AddText(current->children.size());
  pending.clear();
  inComment = true;
  return 0;
}

int XMLParser::CommentEnd() {
  if (!inComment) return -4;
  inComment = false;
  auto comment = std::make_shared<XMLComment>();
  comment->value = Unescaped();
  pending.clear();
  if (current != nullptr) {
    comment->position = current->children.size();
    current->comments.push_back(std::move(comment));
  } else {
    doc.prologComments.push_back(std::move(comment));
  }
  return 0;
}

int XMLParser::CDataStart() {
  if (inCData || current == nullptr) return -4;
  if (!pending.empty()) AddText(current->children.size());
  inCData = true;
  return 0;
}

int XMLParser::CDataEnd() {
  if (!inCData || current == nullptr) return -4;
  inCData = false;
  auto cdata = std::make_shared<XMLCData>();
  cdata->value = Unescaped();
  cdata->position = current->children.size();
  pending.clear();
  current->cdatas.push_back(std::move(cdata));
  return 0;
}

int XMLParser::AttributeName() {
  if (declarationState == 1) {
    if (attributeState != 0) return -3;
    attributeState = 1;
    scratchName = Unescaped();
    while (!scratchName.empty() && IsSpace(scratchName.back())) scratchName.pop_back();
    pending.clear();
  }
  if (current != nullptr) {
    if (attributeState != 0) return -3;
    attributeState = 1;
    scratchName = Unescaped();
    while (!scratchName.empty() && IsSpace(scratchName.back())) scratchName.pop_back();
    pending.clear();
  }
  return 0;
}

int XMLParser::AttributeValue() {
  if (declarationState == 1) {
    if (attributeState != 2) return -3;
    attributeState = 0;
    std::string value = UnescapedValue();
    pending.clear();
    XMLHeader& header = doc.header;
    XMLVariable* target = nullptr;
    if (scratchName == "version") {
      target = &header.version;
    } else if (scratchName == "encoding") {
      target = &header.encoding;
    } else if (scratchName == "standalone") {
      target = &header.standalone;
    }
    if (target != nullptr) {
      target->name = scratchName;
      target->value = std::move(value);
    }
    scratchName.clear();
  }
  if (current != nullptr) {
    if (attributeState != 2) return -3;
    attributeState = 0;
    auto variable = std::make_shared<XMLVariable>();
    variable->name = std::move(scratchName);
    variable->value = UnescapedValue();
    pending.clear();
    current->variables.push_back(std::move(variable));
    scratchName.clear();
  }
  return 0;
}

void XMLParser::ElementStart() {
  if (current != nullptr) {
    auto child = std::make_shared<XMLElement>(XMLElement::NameOnly{}, "el");
    child->parentIdentity = current->identity;
    XMLElement* raw = child.get();
    current->children.push_back(std::move(child));
    current = raw;
  } else {
    current = &doc.root;
    doc.rootClosed = false;
  }
  open.push_back(current);
  namePending = true;
}

void XMLParser::ElementEnd() {
  if (current == nullptr) return;
  // Every element on the stack was appended to the one below it, so the
  // one below is the element whose identity is current's parentIdentity.
  open.pop_back();
  current = open.empty() ? nullptr : open.back();
  if (current == nullptr) doc.rootClosed = true;
}

int XMLParser::Run() {
  size_t i = 0;
  int status = 0;
  while (i < n) {
    const char c = t[i];

    if (inCData || inComment) {
      const char* terminator = inCData ? "]]>" : "-->";
      const std::string_view rest(t + i, n - i);
      const size_t match = rest.find(terminator, 0, 3);
      if (match == std::string_view::npos) return -4;
      pending.assign(t + i, match);
      i += match;
      status = inCData ? CDataEnd() : CommentEnd();
      if (status != 0) return status;
      i += 3;
      continue;
    }

    // Fast paths for the two bulk states; they append exactly what the
    // general steps below would append, byte by byte.
    if (bulk && current != nullptr && !namePending && declarationState != 1) {
      if (attributeState == 2 && !inContent) {
        const void* close = std::memchr(t + i, quote, n - i);
        const size_t end = close ? static_cast<size_t>(static_cast<const char*>(close) - t) : n;
        if (end > i) {
          pending.append(t + i, end - i);
          i = end;
          continue;
        }
      } else if (attributeState == 0 && inContent && !inEndTag && docTypeState != 1) {
        size_t end = i;
        while (end < n && t[end] != '<' && t[end] != '/') ++end;
        if (end > i) {
          AppendText(i, end);
          i = end;
          continue;
        }
      }
    }

    // Outside the root element: the declaration and the DOCTYPE.
    if (current == nullptr) {
      if (StartsWith(i, "<?xml ")) {
        if ((status = DeclarationStart()) != 0) return status;
        i += 6;
        continue;
      }
      if (StartsWith(i, "?>")) {
        if ((status = DeclarationEnd()) != 0) return status;
        i += 2;
        continue;
      }
      if (StartsWith(i, "<!DOCTYPE ")) {
        if ((status = DocTypeStart()) != 0) return status;
        i += 10;
        continue;
      }
      if (c == '>' && docTypeState == 1) {
        if ((status = DocTypeEnd()) != 0) return status;
        i += 1;
        continue;
      }
    } else if (namePending && IsSpace(c) && !pending.empty()) {
      // Whitespace after the name in a start tag.
      TakeName();
      i += 1;
      continue;
    }

    // Comments and CDATA sections open where text may stand.
    const bool outsideOrContent = current == nullptr || inContent;
    if (outsideOrContent && StartsWith(i, "<!--")) {
      if ((status = CommentStart()) != 0) return status;
      i += 4;
      continue;
    }
    if (outsideOrContent && StartsWith(i, "<![CDATA[")) {
      if ((status = CDataStart()) != 0) return status;
      i += 9;
      continue;
    }

    // Attributes of the declaration or of a start tag.
    const bool attributeContext = declarationState == 1 || (current != nullptr && !inContent);
    if (attributeContext) {
      if (c == '=' && attributeState != 2) {
        if ((status = AttributeName()) != 0) return status;
        i += 1;
        continue;
      }
      if ((c == '"' || c == '\'') && attributeState == 1) {
        pending.clear();
        attributeState = 2;
        quote = c;
        i += 1;
        continue;
      }
      if (c == quote && attributeState == 2) {
        if ((status = AttributeValue()) != 0) return status;
        i += 1;
        continue;
      }
    }

    // Tags.
    if (attributeState == 0 && docTypeState != 1) {
      if (StartsWith(i, "</") && current != nullptr && inContent) {
        if (!pending.empty()) AddText(kAfterLastChild);
        ElementEnd();
        pending.clear();
        inEndTag = true;
        i += 2;
        continue;
      }
      if (c == '<' && inContent) {
        if (current != nullptr && !pending.empty()) AddText(current->children.size());
        ElementStart();
        inContent = false;
        i += 1;
        continue;
      }
      if (StartsWith(i, "/>")) {
        if (current != nullptr && namePending && !pending.empty()) TakeName();
        ElementEnd();
        inContent = true;
        i += 2;
        continue;
      }
      if (c == '>' && current != nullptr && (!inContent || inEndTag)) {
        if (namePending) {
          TakeName();
        } else if (inEndTag) {
          inEndTag = false;
          pending.clear();
        }
        inContent = true;
        i += 1;
        continue;
      }
    }

    // Leading whitespace is dropped, except inside a quoted attribute value,
    // which is kept exactly as written.
    if (!(IsSpace(c) && pending.empty() && attributeState != 2)) pending.push_back(c);
    i += 1;
  }
  // A comment or CDATA section opened by the last bytes is as unterminated
  // as one with text after it.
  if (inComment || inCData) return -4;
  return status;
}

namespace {

int Parse(XMLDocument& document, const char* text, size_t length, bool bulkScans) {
  if (text == nullptr) return 0;
  document.GetPrologComments().reserve(3);
  XMLParser parser(document, text, length, bulkScans);
  return parser.Run();
}

}  // namespace

int ParseDocument(XMLDocument& document, const char* text, size_t length) {
  return Parse(document, text, length, true);
}

int ParseDocumentBytewise(XMLDocument& document, const char* text, size_t length) {
  return Parse(document, text, length, false);
}

}  // namespace Marklet
