// Which setup files a client that is not logged in may name: only those
// the configuration search path finds (zyndcsSrvSetupPath.h).
//
// The name is checked as given and the resolved file by its real path, so
// that neither "..", an absolute name, an environment reference nor a
// symbolic link inside the configuration directory leads elsewhere.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "zyndcsSrvSetupPath.h"

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The real path of `path`, or "" when it cannot be resolved.
std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  return real != nullptr ? std::string(real.get()) : std::string();
}

bool HasParentStep(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const size_t end = slash == std::string_view::npos ? name.size() : slash;
    if (name.substr(start, end - start) == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

bool zyndcsSetupPathConfined(const std::string& name, const std::string& path) {
  if (name.empty() || name.front() == '/' || name.front() == '.' || name.front() == '<' || name.front() == '>')
    return false;
  if (name.find('$') != std::string::npos || HasParentStep(name)) return false;
  // The search path puts a directory in front of the name (and ".cfg"
  // behind a bare name of the server's own files).
  size_t at = path.size() >= name.size() ? path.size() - name.size() : std::string::npos;
  if (at == std::string::npos || path.compare(at, name.size(), name) != 0) {
    const std::string withExt = name + ".cfg";
    if (path.size() < withExt.size() || path.compare(path.size() - withExt.size(), withExt.size(), withExt) != 0)
      return false;
    at = path.size() - withExt.size();
  }
  if (at > 0 && path[at - 1] != '/') return false;
  const std::string dir = RealPath(at > 0 ? path.substr(0, at) : std::string("."));
  const std::string file = RealPath(path);
  if (file.empty()) return true;  // nothing there: the read fails with its own text
  if (dir.empty()) return false;
  const std::string inside = dir == "/" ? dir : dir + "/";
  return file.compare(0, inside.size(), inside) == 0;
}
