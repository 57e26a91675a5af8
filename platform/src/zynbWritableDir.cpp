// The registry of directories others may write in (zynbWritableDir.h).
//
// Paths are kept, not identities: the look at each read costs one stat per
// registered directory (one or two in a server), and a directory made or
// replaced by its administrator after the registration is still the one
// judged.
#include "zynb/zynbWritableDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct WritableDirRegistry {
  std::mutex mutex;
  std::list<std::string> paths;  // one entry per registration; equal paths may repeat
};

// Never destroyed: a registration withdrawn from a static object's
// destructor at exit still finds it.
WritableDirRegistry& TheWritableDirs() {
  static WritableDirRegistry* registry = new WritableDirRegistry;
  return *registry;
}

std::string FromWorkingDir(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return path;
  return std::string(cwd.get()) + "/" + path;
}

}  // namespace

zynbWritableDir::zynbWritableDir(const std::string& path) : path_(FromWorkingDir(path)) {
  if (path_.empty()) return;
  WritableDirRegistry& registry = TheWritableDirs();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.paths.push_back(path_);
}

zynbWritableDir::~zynbWritableDir() {
  if (path_.empty()) return;
  WritableDirRegistry& registry = TheWritableDirs();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.paths.begin(); it != registry.paths.end(); ++it) {
    if (*it == path_) {
      registry.paths.erase(it);
      return;
    }
  }
}

std::vector<zynbWritableDirId> zynbWritableDirIds() {
  std::vector<std::string> paths;
  {
    WritableDirRegistry& registry = TheWritableDirs();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    paths.assign(registry.paths.begin(), registry.paths.end());
  }
  std::vector<zynbWritableDirId> ids;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}
