// Thin wrappers over dlopen/dlsym/dlclose/dlerror with the open mode the
// driver modules need.
//
// A bare file name is first left to the loader's own search. That search
// takes the run path of the object that calls dlopen; a sanitizer runtime
// that intercepts dlopen becomes that caller and hides the program's run
// path. So a name the search does not find is tried once more in the
// program's own library directory (<program directory>/../lib), where the
// run path of this project's programs points.
#include "zynb/zynbDL.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace {

// The text of a failed open whose retry also failed: the first attempt's
// text names the file as it was given.
thread_local std::string pendingError;

std::string ProgramLibDir() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  const std::string exe(path.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/../lib/";
}

}  // namespace

void* zynbDlOpen(const std::string& file) {
  pendingError.clear();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr || file.find('/') != std::string::npos) return handle;
  const char* text = dlerror();
  const std::string firstError = text != nullptr ? text : "";
  const std::string dir = ProgramLibDir();
  if (!dir.empty()) handle = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    dlerror();
    pendingError = firstError;
  }
  return handle;
}

void* zynbDlSym(void* handle, const std::string& symbol) {
  if (handle == nullptr) return nullptr;
  return dlsym(handle, symbol.c_str());
}

int zynbDlClose(void* handle) {
  if (handle == nullptr) return 0;
  return dlclose(handle) == 0 ? 0 : -1;
}

std::string zynbDlError() {
  if (!pendingError.empty()) {
    std::string text;
    text.swap(pendingError);
    dlerror();
    return text;
  }
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string();
}
