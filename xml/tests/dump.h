// A compact one-line description of an element tree for table-driven
// parser tests: name, then " @name=value" per attribute, " \"text\"@pos",
// " !comment@pos", " [cdata]@pos" per item, and children in braces.
// Position -1 is shown as "-".
#pragma once

#include <string>
#include <vector>

#include "xml/marklet.h"

namespace Marklet::testing {

inline std::string PositionText(uint64_t position) {
  return position == kAfterLastChild ? "-" : std::to_string(position);
}

inline std::string Dump(const XMLElement& root) {
  // Iterative, so that it copes with the deep trees of the hostile tests.
  std::string out;
  struct Frame {
    const XMLElement* e;
    size_t next;
    bool described;
  };
  std::vector<Frame> stack{{&root, 0, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.described) {
      f.described = true;
      out += f.e->GetName();
      for (const auto& v : f.e->GetVariables()) out += " @" + v->GetName() + "=" + v->GetValue();
      for (const auto& c : f.e->GetContents())
        out += " \"" + c->GetValue() + "\"@" + PositionText(c->GetPosition());
      for (const auto& c : f.e->GetComments())
        out += " !" + c->GetValue() + "@" + PositionText(c->GetPosition());
      for (const auto& c : f.e->GetCDatas())
        out += " [" + c->GetValue() + "]@" + PositionText(c->GetPosition());
      if (!f.e->GetChildren().empty()) out += "{";
    }
    const auto& children = f.e->GetChildren();
    if (f.next < children.size()) {
      if (f.next > 0) out += ", ";
      const XMLElement* child = children[f.next++].get();
      stack.push_back({child, 0, false});
      continue;
    }
    if (!children.empty()) out += "}";
    stack.pop_back();
  }
  return out;
}

}  // namespace Marklet::testing
