// Where a name leads: the two place checks of the rule (zyndcsTrust.h).
//
// Both look at the name as given and at the disk: the name for an
// absolute path, a ".." component or an environment reference, the disk
// for symbolic links. A link is followed wherever it exists, so a link
// inside the configuration or data directory that points elsewhere counts
// as elsewhere. A file to read is judged where the file opened for the
// read lies, so no link put in the way after the check can lead the read
// elsewhere. Output that does not exist yet is taken as written: it cannot
// lead anywhere until it is made, and making it is the road's own step;
// the writers refuse to follow a link at the last component, and the
// directories above are the administrator's.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbFile.h"

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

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

std::string WorkingDir() {
  const std::unique_ptr<char, FreeDeleter> cwd(::getcwd(nullptr, 0));
  return cwd != nullptr ? std::string(cwd.get()) : std::string(".");
}

// The real path of the longest part of `path` that exists, followed by the
// rest as written: where `path` leads once its missing part is made. ""
// when a part exists but cannot be resolved (a link to nowhere, which a
// later mkdir or open would follow wherever it points).
std::string ReachedPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string rest;
  while (!path.empty()) {
    const std::string real = zynbRealPath(path);
    if (!real.empty()) return rest.empty() ? real : (real == "/" ? "" : real) + rest;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return std::string();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return WorkingDir() + "/" + path + rest;
    rest = path.substr(slash) + rest;
    path.erase(slash == 0 ? 1 : slash);
    if (path == "/") return rest;
  }
  return rest;
}

bool Inside(const std::string& path, const std::string& dir) {
  if (path.empty() || dir.empty()) return false;
  if (path == dir) return true;
  const std::string prefix = dir == "/" ? dir : dir + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string zyndcsTrustDataRoot(std::string_view dataDir) {
  return dataDir.empty() ? WorkingDir() : std::string(dataDir);
}

std::string zyndcsTrustOutputPath(std::string_view root, std::string_view name) {
  std::string dir = zyndcsTrustDataRoot(root);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + std::string(name);
}

std::string zyndcsTrustReadBackPath(std::string_view root, std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '.') return std::string(name);
  return zyndcsTrustOutputPath(root, name);
}

bool zyndcsTrustInsideRoot(std::string_view root, std::string_view name) {
  // A name beginning with '.' is taken from the working directory by the
  // writers (as one beginning with '/' is absolute), not from the data
  // directory.
  if (name.empty() || name.front() == '/' || name.front() == '.' || HasParentStep(name)) return false;
  const std::string dir = ReachedPath(zyndcsTrustDataRoot(root));
  return Inside(ReachedPath(zyndcsTrustOutputPath(root, name)), dir);
}

std::string zyndcsTrustScriptPlace(std::string_view realFile, std::string_view dataDir,
                                   const std::vector<std::string>& searchDirs) {
  const std::string file(realFile);
  if (file.empty()) return "its place cannot be resolved";
  if (Inside(file, std::string(dataDir))) return "it lies in the data directory";
  for (const std::string& dir : searchDirs)
    if (Inside(file, dir) && file != dir) return std::string();
  return "it lies outside the configuration search path";
}

bool zyndcsTrustHoldsAny(std::string_view dir, const std::vector<std::string>& places) {
  const std::string above(dir);
  for (const std::string& place : places)
    if (Inside(place, above)) return true;
  return false;
}

bool zyndcsTrustSearchConfined(std::string_view given, std::string_view found,
                               const std::function<std::string()>& opened) {
  const std::string name(given);
  const std::string path(found);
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
  if (!opened) return false;
  const std::string dir = zynbRealPath(at > 0 ? path.substr(0, at) : std::string("."));
  const std::string file = opened();
  if (file.empty()) return true;  // nothing opened: the read fails with its own text
  return Inside(file, dir) && file != dir;
}
