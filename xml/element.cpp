// Elements: construction, copies, searches and list edits.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "xml/element_release.h"
#include "xml/marklet.h"

namespace Marklet {
namespace {

// Used only by the default constructor; elements built with NameOnly, such as found-or-created and
// copied children, reserve nothing.
constexpr size_t kRootChildrenReserve = 100;
constexpr size_t kRootVariablesReserve = 20;

// Identities only need to differ between elements; a process-wide counter
// gives that (0 stays free: it means "never appended").
uint64_t NewIdentity() {
  static std::atomic<uint64_t> next{1};
  // fetch_add returns the old value, so the first identity is 1; relaxed order suffices since only
  // distinct values matter.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A new item equal to `item`, of the same class when it is one of the
// library's own.
std::shared_ptr<XMLContent> CopyItem(const XMLContent& item) {
  // Matches exact dynamic types only: anything else, even a class derived from these four, is
  // copied as a plain XMLContent.
  const std::type_info& type = typeid(item);
  if (type == typeid(XMLComment)) return std::make_shared<XMLComment>(static_cast<const XMLComment&>(item));
  if (type == typeid(XMLCData)) return std::make_shared<XMLCData>(static_cast<const XMLCData&>(item));
  if (type == typeid(XMLDocType)) return std::make_shared<XMLDocType>(static_cast<const XMLDocType&>(item));
  if (type == typeid(XMLVariable)) return std::make_shared<XMLVariable>(static_cast<const XMLVariable&>(item));
  return std::make_shared<XMLContent>(item);
}

template <typename Item>
std::vector<std::shared_ptr<Item>> CopyItems(const std::vector<std::shared_ptr<Item>>& items) {
  std::vector<std::shared_ptr<Item>> copies;
  copies.reserve(items.size());
  for (const auto& item : items) {
    // Null slots stay null at the same index, so the copy lines up item for item with the source.
    if (!item) {
      copies.emplace_back();
    } else if (typeid(*item) == typeid(Item)) {
      copies.push_back(std::make_shared<Item>(*item));
    } else {
      copies.push_back(std::static_pointer_cast<Item>(CopyItem(*item)));
    }
  }
  return copies;
}

}  // namespace

void ReleaseElements(std::vector<std::shared_ptr<XMLElement>>&& elements) {
  std::vector<std::shared_ptr<XMLElement>> pending = std::move(elements);
  // Clearing the moved-from vector leaves the caller's list empty whatever state the move left.
  elements.clear();
  while (!pending.empty()) {
    std::shared_ptr<XMLElement> element = std::move(pending.back());
    pending.pop_back();
    // Only when this pointer is the last owner does dropping it destroy the element, so its
    // children are moved out first and its destructor finds none. A chain A→B→C runs: pop A, push
    // B, free A; then B likewise; then C.
    if (element && element.use_count() == 1) {
      auto& children = element->GetChildren();
      for (auto& child : children) pending.push_back(std::move(child));
      children.clear();
    }
    // `element` now has no children of its own; releasing it cannot nest.
  }
}

XMLElement::XMLElement() : identity(NewIdentity()) {
  children.reserve(kRootChildrenReserve);
  variables.reserve(kRootVariablesReserve);
}

XMLElement::XMLElement(NameOnly, std::string_view elementName)
    : name(elementName), identity(NewIdentity()) {}

// Null gives an empty element named "e", "item" one named "item", and "" one with an empty name;
// only a first byte of '<' sends the text to the parser.
XMLElement::XMLElement(const char* text) : identity(NewIdentity()) {
  if (text == nullptr) {
    Clear();
    return;
  }
  if (text[0] != '<') {
    name = text;
    return;
  }
  // strlen sets the length, so parsing stops at the first zero byte; the parsed root's lists and
  // identities are taken over, not copied.
  XMLDocument parsed(text, std::strlen(text));
  XMLElement& parsedRoot = parsed.GetRootElement();
  name = std::move(parsedRoot.name);
  children = std::move(parsedRoot.children);
  variables = std::move(parsedRoot.variables);
  contents = std::move(parsedRoot.contents);
  comments = std::move(parsedRoot.comments);
  cdatas = std::move(parsedRoot.cdatas);
  identity = parsedRoot.identity;
  parentIdentity = parsedRoot.parentIdentity;
}

XMLElement::XMLElement(const XMLElement& other)
    : name(other.name),
      variables(CopyItems(other.variables)),
      contents(CopyItems(other.contents)),
      comments(CopyItems(other.comments)),
      cdatas(CopyItems(other.cdatas)),
      parentIdentity(other.parentIdentity),
      identity(NewIdentity()) {
  children.reserve(other.children.size());
  for (const auto& child : other.children) {
    if (!child) {
      children.emplace_back();
      continue;
    }
    // A direct child is copied one level deep: its own lists are new, its
    // children are the source's.
    auto copy = std::make_shared<XMLElement>(NameOnly{}, child->name);
    copy->children = child->children;
    copy->variables = CopyItems(child->variables);
    copy->contents = CopyItems(child->contents);
    copy->comments = CopyItems(child->comments);
    copy->cdatas = CopyItems(child->cdatas);
    copy->parentIdentity = identity;
    children.push_back(std::move(copy));
  }
}

XMLElement::~XMLElement() {
  // ReleaseElements keeps destruction iterative however deep the subtree.
  if (!children.empty()) ReleaseElements(std::move(children));
}

void XMLElement::SetName(const char* text) { name = text ? text : ""; }

void XMLElement::SetName(std::string_view text) { name.assign(text.data(), text.size()); }

std::shared_ptr<XMLElement> XMLElement::FindElement(const char* elementName, bool create) {
  if (elementName == nullptr) return nullptr;
  return FindElement(std::string_view(elementName), create);
}

// First match wins when names repeat, and null slots are skipped; a created child is appended and
// records this element's identity as its parent.
std::shared_ptr<XMLElement> XMLElement::FindElement(std::string_view elementName, bool create) {
  for (const auto& child : children) {
    if (child && child->name == elementName) return child;
  }
  if (!create) return nullptr;
  auto child = std::make_shared<XMLElement>(NameOnly{}, elementName);
  child->parentIdentity = identity;
  children.push_back(child);
  return child;
}

std::shared_ptr<XMLVariable> XMLElement::FindVariable(const char* variableName, bool create,
                                                      const char* defaultValue) {
  if (variableName == nullptr) return nullptr;
  return FindVariable(std::string_view(variableName), create,
                      std::string_view(defaultValue ? defaultValue : ""));
}

std::shared_ptr<XMLVariable> XMLElement::FindVariable(std::string_view variableName, bool create,
                                                      std::string_view defaultValue) {
  for (const auto& variable : variables) {
    if (variable && variable->name == variableName) return variable;
  }
  if (!create) return nullptr;
  return AddVariable(variableName, defaultValue);
}

std::string& XMLElement::GetVariableValue(const char* variableName) {
  // With create set, FindVariable never returns null here; the reference points into the attribute
  // the list holds.
  if (variableName != nullptr) return FindVariable(variableName, true, "")->value;
  // What is thrown is the XML_ERROR value itself, so callers catch that enum type.
  if (variables.empty() || !variables.front()) throw XML_NO_ATTRIBUTE;
  return variables.front()->value;
}

std::shared_ptr<XMLElement> XMLElement::AddElement(const XMLElement& element, uint64_t position) {
  auto child = std::make_shared<XMLElement>(element);
  child->parentIdentity = identity;
  // Clamping makes any too-large position append: with 2 children, kAfterLastChild gives index 2
  // and 0 inserts at the front.
  const size_t index = static_cast<size_t>(std::min<uint64_t>(position, children.size()));
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), child);
  return child;
}

std::shared_ptr<XMLVariable> XMLElement::AddVariable(const char* variableName,
                                                     const char* variableValue) {
  auto variable = std::make_shared<XMLVariable>(variableName, variableValue);
  variables.push_back(variable);
  return variable;
}

std::shared_ptr<XMLVariable> XMLElement::AddVariable(std::string_view variableName,
                                                     std::string_view variableValue) {
  auto variable = std::make_shared<XMLVariable>(variableName, variableValue);
  variables.push_back(variable);
  return variable;
}

std::shared_ptr<XMLContent> XMLElement::AddContent(const char* text, uint64_t position) {
  auto item = std::make_shared<XMLContent>(text, position);
  contents.push_back(item);
  return item;
}

std::shared_ptr<XMLComment> XMLElement::AddComment(const char* text, uint64_t position) {
  auto item = std::make_shared<XMLComment>(text, position);
  comments.push_back(item);
  return item;
}

std::shared_ptr<XMLCData> XMLElement::AddCData(const char* text, uint64_t position) {
  auto item = std::make_shared<XMLCData>(text, position);
  cdatas.push_back(item);
  return item;
}

int64_t XMLElement::RemoveElement(uint64_t index) {
  if (index >= children.size()) return -1;
  std::vector<std::shared_ptr<XMLElement>> removed;
  // The child is moved out before the erase and released through ReleaseElements. With 3 children,
  // index 1 returns 2 and index 3 returns -1.
  removed.push_back(std::move(children[static_cast<size_t>(index)]));
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
  ReleaseElements(std::move(removed));
  return static_cast<int64_t>(children.size());
}

void XMLElement::Clear() {
  // Identity and parent identity stay unchanged; the clear after the move makes the empty list
  // certain.
  ReleaseElements(std::move(children));
  children.clear();
  variables.clear();
  contents.clear();
  comments.clear();
  cdatas.clear();
  name = "e";
}

}  // namespace Marklet
