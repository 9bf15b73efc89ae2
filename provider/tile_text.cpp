#include "provider/tile_text.h"

namespace ostrel {

std::u16string TileTitle(const std::u16string& domain, const std::u16string& user,
                         const std::u16string& computerName) {
  if (domain.empty() || domain == computerName) return user;
  return domain + u"\\" + user;
}

}  // namespace ostrel
