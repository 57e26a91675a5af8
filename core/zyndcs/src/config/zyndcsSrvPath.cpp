// Configuration search paths: how a file name from the command line, a
// command or a configuration becomes a path.
#include <cstdlib>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kModuleMaxPath = 255;  // a module's file-name field

// Whole: a directory cut to a field would be another directory; a path
// made in it that does not fit is refused where it is made (CfgPathFor).
std::string EnvDir(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? std::string(value) + "/config" : std::string();
}

}  // namespace

// The directory every other name lies in: beside the configuration in
// force, else the instrument's configuration files, else the working
// directory. -1 when the configuration's directory cannot be expanded.
int zyndcsSRV::SearchHomeOf_(const zyndcs_syscfg_t& cfg, std::string& dir, std::string& error) {
  const std::string& sysFile = cfg.fileName;
  const std::string& detFile = cfg.detCfg;
  if (!sysFile.empty() || !detFile.empty()) {
    std::string parent;
    if (zynbReplaceEnv(zynbParentDir(!sysFile.empty() ? sysFile : detFile), parent, error) != 0) return -1;
    dir = parent;
  } else if (const char* insRoot = std::getenv("INS_ROOT")) {
    const char* insUser = std::getenv("INS_USER");
    dir = std::string(insRoot) + "/" + (insUser ? insUser : "SYSTEM") + "/COMMON/CONFIGFILES/";
  } else {
    dir = "./";
  }
  return 0;
}

int zyndcsSRV::SearchHome_(std::string& dir, std::string& error) const { return SearchHomeOf_(*syscfg_, dir, error); }

// The server's own configuration files live in the installation's
// configuration directories while no configuration names a directory.
std::vector<std::string> zyndcsSRV::OwnFileDirsOf_(const zyndcs_syscfg_t& cfg) {
  std::vector<std::string> dirs;
  if (!cfg.fileName.empty() || !cfg.detCfg.empty()) return dirs;
  for (const std::string& dir : {std::string("../config"), EnvDir("INTROOT"), EnvDir("KWOROOT")})
    if (!dir.empty() && zynbIsDir(dir)) dirs.push_back(dir);
  return dirs;
}

std::vector<std::string> zyndcsSRV::OwnFileDirs_() const { return OwnFileDirsOf_(*syscfg_); }

std::vector<std::string> zyndcsSRV::SearchDirs() const {
  std::vector<std::string> dirs = OwnFileDirs_();
  std::string home;
  std::string error;
  if (SearchHome_(home, error) == 0) dirs.push_back(home);
  return dirs;
}

int zyndcsSRV::CfgPath(std::string& path, std::string_view name) { return CfgPathFor(*syscfg_, path, name); }

int zyndcsSRV::CfgPathFor(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name, size_t most) {
  return CfgPathIn_(cfg, path, name, most, false);
}

int zyndcsSRV::CfgPathOrHere(std::string& path, std::string_view name, size_t most) {
  return CfgPathIn_(*syscfg_, path, name, most, true);
}

int zyndcsSRV::CfgPathIn_(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name, size_t most,
                          bool hereWithoutHome) {
  path.clear();
  if (name.empty()) return 0;

  // A name or path cut to its limit would name another file: refused.
  if (name.size() > kMaxName)
    return SetErr(zynbFmt("file name is too long (%zu characters, at most %zu)", name.size(), kMaxName));
  std::string expanded;
  std::string error;
  if (zynbReplaceEnv(name, expanded, error) != 0) return SetErr(error);
  const auto resolved = [this, &path, most](std::string whole) {
    if (whole.size() > most)
      return SetErr(zynbFmt("file path is too long (%zu characters, at most %zu)", whole.size(), most));
    path = std::move(whole);
    return 0;
  };

  // Names with a path are used as they are.
  if (!expanded.empty() && (expanded.front() == '.' || expanded.front() == '/' || expanded.front() == '<' ||
                            expanded.front() == '>')) {
    return resolved(expanded);
  }

  if (expanded.rfind("zyndcs", 0) == 0) {
    for (const std::string& dir : OwnFileDirsOf_(cfg)) {
      std::string candidate = dir + "/" + expanded;
      if (zynbGetFileExt(expanded).empty()) candidate += ".cfg";
      if (zynbReadPerm(candidate)) return resolved(candidate);
    }
  }

  // Every other name lies beside the configuration in force.
  std::string dir;
  if (SearchHomeOf_(cfg, dir, error) != 0) {
    if (!hereWithoutHome) return SetErr(error);
    dir = "./";
  }
  return resolved(dir + expanded);
}

int zyndcsSRV::ModuleFilePath(std::string& path, std::string_view name) {
  return ModuleFilePathFor(*syscfg_, path, name);
}

int zyndcsSRV::ModuleFilePathFor(const zyndcs_syscfg_t& cfg, std::string& path, std::string_view name) {
  std::string whole;
  if (CfgPathFor(cfg, whole, name, kModuleMaxPath) != 0) return -1;
  path = std::move(whole);
  return 0;
}

int zyndcsSRV::ResolvePath(std::string& path, std::string_view name) { return CfgPath(path, name); }
