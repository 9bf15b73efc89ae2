#include "update/tests/test_files.h"

#include <dirent.h>

#include <algorithm>

namespace updatetest {

std::vector<std::string> ScratchFolder::List() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace updatetest
