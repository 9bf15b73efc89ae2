// The written form of elements and documents.
//
// Layout of an element at depth d (indent = d TABs):
//   no attributes and no content:  indent "<name />"   (no line break)
//   attributes only:                indent "<name a="v" b="w"/>" CR LF
//   otherwise:                      indent "<name ...>" CR LF, then for each
//     child i the items positioned at i (text items, comments, CDATA, each
//     indent + item + CR LF) and the child at depth d + 1, then the items
//     positioned after the last child, then indent "</name>" CR LF.
#include <algorithm>
#include <typeinfo>
#include <utility>

#include "xml/escape.h"
#include "xml/marklet.h"

namespace Marklet {
namespace {

void AppendName(std::string& out, const std::string& name, bool raw) {
  if (raw) {
    out.append(name);
  } else {
    AppendEscaped(out, name);
  }
}

void AppendVariable(std::string& out, const XMLVariable& variable, bool raw) {
  if (typeid(variable) != typeid(XMLVariable)) {
    out.append(variable.Serialize(raw));
    return;
  }
  AppendName(out, variable.GetName(), raw);
  out.append("=\"", 2);
  AppendName(out, variable.GetValue(), raw);
  out.push_back('"');
}

void AppendItem(std::string& out, const XMLContent& item) {
  if (typeid(item) == typeid(XMLContent)) {
    AppendEscaped(out, item.GetValue());
  } else {
    out.append(item.Serialize(false));
  }
}

// The text items, comments and CDATA items of one element in the order in
// which they are written: by slot (child index; the slot after the last
// child also takes position -1), and within a slot text items, then
// comments, then CDATA items, each kind in list order. Items positioned
// beyond the last slot are left out.
class ItemSchedule {
 public:
  explicit ItemSchedule(const XMLElement& element) {
    const uint64_t last = element.GetChildren().size();
    Add(element.GetContents(), 0, last);
    Add(element.GetComments(), 1, last);
    Add(element.GetCDatas(), 2, last);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.slot != b.slot) return a.slot < b.slot;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.index < b.index;
    });
  }

  // Writes the items of `slot`, indented by `depth` TABs. Slots must be
  // asked for in increasing order.
  void WriteSlot(std::string& out, uint64_t slot, size_t depth) {
    while (next < entries.size() && entries[next].slot == slot) {
      out.append(depth, '\t');
      AppendItem(out, *entries[next].item);
      out.append("\r\n", 2);
      ++next;
    }
  }

 private:
  struct Entry {
    uint64_t slot;
    int kind;
    size_t index;
    const XMLContent* item;
  };

  template <typename List>
  void Add(const List& items, int kind, uint64_t last) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i]) continue;
      uint64_t slot = items[i]->GetPosition();
      if (slot == kAfterLastChild) slot = last;
      if (slot > last) continue;
      entries.push_back({slot, kind, i, items[i].get()});
    }
  }

  std::vector<Entry> entries;
  size_t next = 0;
};

bool HasContent(const XMLElement& e) {
  return !e.GetChildren().empty() || !e.GetContents().empty() || !e.GetComments().empty() ||
         !e.GetCDatas().empty();
}

struct Frame {
  const XMLElement* element;
  size_t depth;
  size_t nextChild;
  std::unique_ptr<ItemSchedule> items;  // null while the start tag is unwritten
};

// Size of the written text without escapes: one cheap walk over the tree
// (no text is scanned), so the output can be reserved once instead of
// growing through repeated copies.
size_t UnescapedSize(const XMLElement& top, size_t topDepth) {
  size_t total = 0;
  std::vector<std::pair<const XMLElement*, size_t>> stack{{&top, topDepth}};
  while (!stack.empty()) {
    const auto [e, depth] = stack.back();
    stack.pop_back();
    total += 2 * (depth + e->GetName().size()) + 10;
    for (const auto& v : e->GetVariables()) {
      if (v) total += v->GetName().size() + v->GetValue().size() + 4;
    }
    const size_t itemOverhead = depth + 14;
    for (const auto& c : e->GetContents()) total += c ? c->GetValue().size() + itemOverhead : 0;
    for (const auto& c : e->GetComments()) total += c ? c->GetValue().size() + itemOverhead : 0;
    for (const auto& c : e->GetCDatas()) total += c ? c->GetValue().size() + itemOverhead : 0;
    for (const auto& child : e->GetChildren()) {
      if (child) stack.emplace_back(child.get(), depth + 1);
    }
  }
  return total;
}

}  // namespace

void XMLElement::Serialize(std::string& out, bool raw, size_t depth) const {
  std::vector<Frame> stack;
  stack.push_back({this, depth, 0, nullptr});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const XMLElement& e = *frame.element;
    if (!frame.items) {
      out.append(frame.depth, '\t');
      out.push_back('<');
      AppendName(out, e.name, raw);
      if (e.variables.empty() && !HasContent(e)) {
        out.append(" />", 3);
        stack.pop_back();
        continue;
      }
      for (const auto& variable : e.variables) {
        if (!variable) continue;
        out.push_back(' ');
        AppendVariable(out, *variable, raw);
      }
      if (!HasContent(e)) {
        out.append("/>\r\n", 4);
        stack.pop_back();
        continue;
      }
      out.append(">\r\n", 3);
      frame.items = std::make_unique<ItemSchedule>(e);
    }
    if (frame.nextChild < e.children.size()) {
      const size_t index = frame.nextChild++;
      frame.items->WriteSlot(out, index, frame.depth);
      const XMLElement* child = e.children[index].get();
      const size_t childDepth = frame.depth + 1;
      if (child != nullptr) stack.push_back({child, childDepth, 0, nullptr});
      continue;
    }
    frame.items->WriteSlot(out, e.children.size(), frame.depth);
    out.append(frame.depth, '\t');
    out.append("</", 2);
    AppendName(out, e.name, raw);
    out.append(">\r\n", 3);
    stack.pop_back();
  }
}

std::string XMLDocument::Serialize() const {
  return SerializeDeclaring(header.encoding.GetValue());
}

std::string XMLDocument::SerializeDeclaring(std::string_view encodingName) const {
  std::string out;
  const size_t estimate = UnescapedSize(root, 0) + 200 + docType.GetValue().size();
  out.reserve(std::max<size_t>(100000, estimate + estimate / 32));
  out.append("<?xml version=\"");
  out.append(header.version.GetValue());
  out.append("\" encoding=\"");
  out.append(encodingName);
  out.append("\" standalone=\"");
  out.append(header.standalone.GetValue());
  out.append("\" ?>\r\n");
  if (!docType.GetValue().empty()) {
    out.append("<!DOCTYPE ");
    out.append(docType.GetValue());
    out.append(">\r\n");
  }
  for (const auto& comment : prologComments) {
    if (!comment) continue;
    out.append("<!--");
    out.append(comment->GetValue());
    out.append("-->\r\n");
  }
  root.Serialize(out, false, 0);
  return out;
}

}  // namespace Marklet
