// Where the installation ends and the clients' files begin.
//
// The installation is what the server reads as its own: the directory of
// the system configuration file, the directories of the configuration
// search path, the dictionary path, and the directories of the server
// program and of its libraries. The data directory is where a client's
// output goes, and a client that is not logged in can create and change
// files there. The two must not meet: a data directory that is, or lies
// above, a directory of the installation would let such a client write
// beside the configuration and the programs, and have the server read it
// back as its own. The environment's choice (zyndcsEXP) stands unless it
// holds the installation; then its "data" folder is used instead, made
// when missing and never through a link.
//
// The choice is made once, at start-up, when the configuration is loaded:
// files a session wrote, the stored output directories and the merge log
// stay where they are for the whole session. A system configuration loaded
// later from inside the data directory does not move it; its directory is
// client-writable, so the script gate (below) runs the scripts of files
// there only for the server's own word or a logged-in client.
//
// The data directory chosen is registered as a directory others may write
// in (zynb/zynbWritableDir.h): a file the installation or a logged-in
// client names by path is read through the installation's links, but no
// link inside the data directory is followed.
//
// The script gate (zynb/zynbOBJ.h) decides, at every read of a program or
// instruction file that a client without login named, whether the file is
// the installation's: inside a directory of the search path and outside
// the data directory, every link resolved.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWritableDir.h"

namespace {

// The directory of the shared object that holds `symbol` (the program
// itself for a static build); empty when unknown.
std::string ObjectDir(const void* symbol) {
  Dl_info info{};
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return std::string();
  const std::string real = zynbRealPath(info.dli_fname);
  return real.empty() ? std::string() : zynbParentDir(real);
}

std::string ProgramDir() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? zynbParentDir(buffer.substr(0, static_cast<size_t>(n))) : std::string();
}

// `dir`/data made when missing, without following a link at "data":
// empty when it is a directory now, else what is wrong with it.
std::string MakeDataFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return zynbFmt("%s cannot be opened - %s", dir.c_str(), std::strerror(errno));
  const std::string data = dir + "/data";
  std::string fault;
  if (::mkdirat(fd, "data", 0777) != 0 && errno != EEXIST)
    fault = zynbFmt("%s cannot be made - %s", data.c_str(), std::strerror(errno));
  struct stat st{};
  if (fault.empty() && ::fstatat(fd, "data", &st, AT_SYMLINK_NOFOLLOW) != 0)
    fault = zynbFmt("%s cannot be examined - %s", data.c_str(), std::strerror(errno));
  else if (fault.empty() && S_ISLNK(st.st_mode))
    fault = data + " is a symbolic link";
  else if (fault.empty() && !S_ISDIR(st.st_mode))
    fault = data + " is no directory";
  ::close(fd);
  return fault;
}

}  // namespace

std::vector<std::string> zyndcsSRV::InstallationDirs_() {
  std::vector<std::string> dirs = SearchDirs();
  if (!syscfg_->fileName.empty()) dirs.push_back(zynbParentDir(syscfg_->fileName));
  // The detector configuration is found as every other file is: a plain
  // name beside the system configuration, not in the working directory.
  if (std::string detCfg; !syscfg_->detCfg.empty() && CfgPath(detCfg, syscfg_->detCfg) == 0 && !detCfg.empty())
    dirs.push_back(zynbParentDir(detCfg));
  // The search path's own directories whether the search uses them now or
  // only before a configuration names a directory.
  dirs.push_back("../config");
  for (const char* variable : {"INTROOT", "KWOROOT"})
    if (const char* root = std::getenv(variable); root != nullptr && *root != '\0')
      dirs.push_back(std::string(root) + "/config");
  if (const char* insRoot = std::getenv("INS_ROOT")) {
    const char* insUser = std::getenv("INS_USER");
    dirs.push_back(std::string(insRoot) + "/" + (insUser ? insUser : "SYSTEM") + "/COMMON/CONFIGFILES");
  }
  for (const std::string& dir : dic_.SearchPath()) dirs.push_back(dir);
  dirs.push_back(ProgramDir());
  dirs.push_back(ObjectDir(reinterpret_cast<const void*>(&zyndcsTrustDataRoot)));
  dirs.push_back(ObjectDir(reinterpret_cast<const void*>(&zynbRealPath)));
  dirs.push_back(ObjectDir(reinterpret_cast<const void*>(&zynbInstrFile::Named)));
  std::vector<std::string> real;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::string resolved = zynbRealPath(dir);
    if (!resolved.empty()) real.push_back(std::move(resolved));
  }
  return real;
}

int zyndcsSRV::ChooseDataDir_() {
  // The environment's directory, whole: files of a cut one would go to
  // another directory.
  if (const std::string why = zyndcsEXP::DataDirRefusal(exp_->dataDir); !why.empty())
    return Err("%s: %s", std::getenv("INS_ROOT") != nullptr ? "INS_ROOT" : "DATAROOT", why.c_str());
  const std::string chosen = DataRoot();
  const std::string real = zynbRealPath(chosen);
  if (real.empty() || !zyndcsTrustHoldsAny(real, InstallationDirs_())) {
    Verbose("zyndcsSRV: data directory %s\n", chosen.c_str());
    MarkDataDir_();
    return 0;
  }
  const std::string folder = real == "/" ? std::string("/data") : real + "/data";
  if (const std::string why = zyndcsEXP::DataDirRefusal(folder); !why.empty()) return SetErr(why);
  exp_->dataDir = folder;
  MarkDataDir_();
  dataDirFault_ = MakeDataFolder(real);
  if (dataDirFault_.empty()) {
    const std::string text =
        zynbFmt("zyndcsSRV: data directory %s (%s holds the installation)\n", exp_->dataDir.c_str(), real.c_str());
    Verbose("%s", text.c_str());
    Logger(2, text.c_str());
    return 0;
  }
  // No fallback to the directory that holds the installation: client
  // output is refused until the folder is put right.
  const std::string text = zynbFmt("zyndcsSRV: data directory unusable: %s; client output is refused\n",
                                    dataDirFault_.c_str());
  Verbose("%s", text.c_str());
  Logger(2, text.c_str());
  SaveErr(text.substr(0, text.size() - 1));
  return 0;
}

void zyndcsSRV::MarkDataDir_() {
  // The new registration is made before the old one goes: no read in
  // between finds the directory unmarked.
  dataDirMark_ = std::make_unique<zynbWritableDir>(DataRoot());
}

std::string zyndcsSRV::ScriptFileRefusal(const std::string& realPath) const {
  std::vector<std::string> search;
  for (const std::string& dir : SearchDirs()) {
    std::string resolved = zynbRealPath(dir);
    if (!resolved.empty()) search.push_back(std::move(resolved));
  }
  return zyndcsTrustScriptPlace(realPath, zynbRealPath(DataRoot()), search);
}

void zyndcsSRV::InstallScriptGate_() {
  zynbScriptGate gate;
  gate.untrustedNamer = [this] { return Voice() == zyndcsVoice::kAnonymous; };
  gate.serverSpeaks = [this] { return Voice() == zyndcsVoice::kServer; };
  gate.refusal = [this](const std::string& realPath) { return ScriptFileRefusal(realPath); };
  zynbScriptGateInstall(this, std::move(gate));
}
