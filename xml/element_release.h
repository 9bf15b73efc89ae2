// Releasing element subtrees without recursion.
#pragma once

#include <memory>
#include <vector>

#include "xml/marklet.h"

namespace Marklet {

// Drops the references in `elements`. Elements that nobody else holds have
// their own children taken over first, so no destructor call nests inside
// another and a subtree of any depth is released in constant stack space.
void ReleaseElements(std::vector<std::shared_ptr<XMLElement>>&& elements);

}  // namespace Marklet
