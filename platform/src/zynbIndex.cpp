// Running numbers of file series (zynbIndex.h).
#include "zynb/zynbIndex.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The number that directly follows `prefix` in `name`; -1 when `name` does
// not begin with the prefix and a digit, or the number does not fit an int.
long long NumberAfter(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return -1;
  const char* digit = name + prefix.size();
  if (!std::isdigit(static_cast<unsigned char>(*digit))) return -1;
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*digit)); ++digit) {
    value = value * 10 + (*digit - '0');
    if (value >= INT_MAX) return -1;
  }
  return value;
}

}  // namespace

int zynbFindIndex(const std::string& base, int current, std::string& errText) {
  const size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? base : base.substr(slash + 1);

  long long next = current > 0 ? static_cast<long long>(current) + 1 : 0;
  std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
  if (handle == nullptr) {
    if (errno == ENOENT) return static_cast<int>(next);
    errText = "cannot read directory " + dir + " - " + std::strerror(errno);
    return -1;
  }
  while (const dirent* entry = readdir(handle.get())) {
    const long long found = NumberAfter(entry->d_name, prefix);
    if (found >= 0 && found + 1 > next) next = found + 1;
  }
  return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}
