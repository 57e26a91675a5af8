// The commands "sv" (save a voltage module's voltage configuration file)
// and "sverr" (save its calibration errors as a setup file).
//
// Both write a file where the client says, on the server's host: the words
// are registered for logged-in clients only (trusted mode, see the command
// table). A path may only replace a regular file (never a link, a
// directory or a device), is one word (words after it are refused,
// zyndcsFileArg.h), and "OK" means that the file was written: a module
// whose writer succeeds without producing the file is reported as a
// failure. A name has at most kMaxSaveName characters; the path made of it
// at most what the module keeps (the voltage file's name is held by the
// module: kMaxFileName, ModuleFilePath) or what the server makes of a setup
// file's name (the calibration errors: zyndcsSetupFilePath). A longer one
// is refused with its length and the limit, never cut, which would write
// somewhere else.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsSetupPath.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvCmdCldcKit.h"

namespace {

constexpr size_t kMaxSaveName = 255;
// Every calibration-error path the server makes reaches the board's writer.
static_assert(zyndcsCLDC::kMaxErrPath >= zyndcsSRV::kMaxCfgPath);

// The module and file name of "sv"/"sverr": "-module <n> <name>", "<n>
// <name>", or "<name>" for module 1. An empty name when none was given. A
// name is not cut at kMaxSaveName characters (that would name another file):
// the caller refuses a longer one. "" or the refusal of a module word that is
// no number ("2x", CldcIndexWordText) or of words after the name
// (zyndcsFileArg.h).
std::string ParseSave(zynb_cmd_handle_t& handle, int& module, std::string& name) {
  const int given = handle.IdIndex("-module");
  const char* args = handle.args.c_str();
  module = 1;
  int number = 0;
  const size_t after = zynbLeadIndex(args, number);
  std::string_view moduleWord;
  if (given != -2) {
    module = given;
    moduleWord = handle.word;
  } else if (after > 0 && !zynbFirstWord(args + after).empty()) {
    module = number;
    moduleWord = zynbLeadWord(args);
    args += after;
  }
  const std::string refusal = zyndcsFileArg(args, name);
  const std::string wordRefusal = CldcIndexWordText(moduleWord);
  return wordRefusal.empty() ? refusal : wordRefusal;
}

// What a path holds before a save: whether it exists and which file it is.
struct SaveTarget {
  bool exists = false;
  struct stat info {};
};

SaveTarget Inspect(const std::string& path) {
  SaveTarget t;
  t.exists = ::lstat(path.c_str(), &t.info) == 0;
  return t;
}

bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

}  // namespace

namespace {

// Writes voltage module `module`'s file at `path` through `write` (the
// module's SaveCfgFile or SaveErrFile). 0 with "OK", or -1 with the text.
template <class Write>
int Save(zyndcsSRV& srv, int module, const std::string& path, Write write, zynbReply& reply) {
  zyndcsCLDC0* mod = srv.CldcFn(module - 1);
  if (mod == nullptr) {
    reply.Printf("CLDC module index out of range [1,%d]", srv.NumCldc());
    return -1;
  }
  const SaveTarget before = Inspect(path);
  if (before.exists && !S_ISREG(before.info.st_mode)) {
    reply.Set(zynbErrFit(zynbErrText("cannot replace ").QuoteFile(path).Say(" - not a regular file")));
    return -1;
  }
  if (write(*mod, path.c_str()) != mod->Success()) {
    reply.Set(mod->ErrMsg());
    return -1;
  }
  const SaveTarget after = Inspect(path);
  if (!after.exists || !S_ISREG(after.info.st_mode) || (before.exists && Unchanged(before.info, after.info))) {
    reply.Set(zynbErrFit(
        zynbErrText(zynbFmt("CLDC module %d - file ", module)).QuoteFile(path).Say(" was not written")));
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// The checks both commands make before they resolve the name (`refusal`:
// ParseSave's): 0, or -1 with the reply set.
int SaveCheck(zyndcsSRV& srv, int module, const std::string& name, const std::string& refusal, zynbReply& reply) {
  if (name.empty()) {
    reply.Set("missing file name");
    return -1;
  }
  if (!refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (name.size() > kMaxSaveName) {
    reply.Printf("filename is too long (%zu characters, at most %zu)", name.size(), kMaxSaveName);
    return -1;
  }
  return CldcModuleValid(srv, module, reply) ? 0 : -1;
}

}  // namespace

int zyndcsSRV::ExecSaveVoltages_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = 1;
  std::string name;
  const std::string refusal = ParseSave(handle, module, name);
  if (SaveCheck(*this, module, name, refusal, reply) != 0) return -1;
  if (CommandTrust_("sv", name) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  // The module holds the name of the file it wrote: no longer than it keeps.
  std::string path;
  if (ModuleFilePath(path, name) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  return Save(
      *this, module, path, [](zyndcsCLDC0& mod, const char* file) { return mod.SaveCfgFile(file); }, reply);
}

int zyndcsSRV::ExecSaveErrVoltages_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int module = 1;
  std::string name;
  const std::string refusal = ParseSave(handle, module, name);
  if (SaveCheck(*this, module, name, refusal, reply) != 0) return -1;
  if (CommandTrust_("sverr", name) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  // Where a setup file of any name goes: a name that does not expand or a
  // path too long is refused, never written in the working directory.
  std::string path;
  if (zyndcsSetupFilePath(*this, name, true, path) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  return Save(
      *this, module, path, [](zyndcsCLDC0& mod, const char* file) { return mod.SaveErrFile(file); }, reply);
}
