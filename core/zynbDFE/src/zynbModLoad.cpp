// Module instruction files: zynbMOD::Load and its line kinds, and the
// files a module runs by itself (InstrFiles, RunInstrFiles).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zyn/dfe/zynbMOD.h"
#include "zynbModLoad.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Source unit named in failure locations.
constexpr const char* kModLoadUnit = "core/zynbDFE/src/zynbMOD";
constexpr int kRpcChannelMap = 0x20200001;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Environment references of a name or a line ("$NAME", "${NAME}").
int ReplaceParam(std::string& text, zynbErrText& error) {
  std::string out;
  if (zynbReplaceEnv(text, out, error) != 0) return -1;
  text = std::move(out);
  return 0;
}

// A configuration file name as a path, resolved through the process's
// configuration search path (which replaces environment references).
int ResolvePath(zynbOBJ& obj, std::string_view name, std::string& path, std::string& error) {
  if (!name.empty() && obj.CfgPath(path, name) != obj.Success()) {
    error = obj.ErrText();
    return -1;
  }
  if (name.empty() || path.empty()) {
    error = "no file name given";
    return -1;
  }
  return 0;
}

enum class Read { kLine, kEnd, kError, kTooLong };

// One line without its line end. A line over the loader's limit is read to
// its end and refused as a whole.
Read ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c = 0;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (c == EOF && std::ferror(f) != 0 && errno != 0) return Read::kError;
  if (!any) return Read::kEnd;
  return line.size() > zynbModLoad::kMaxLine ? Read::kTooLong : Read::kLine;
}

// The number of the first TASK line of the open file `f`, read from where
// it stands as Load reads it: 0 when it has none, -1 on a read error.
int TaskLineOf(std::FILE* f) {
  std::string line;
  for (int number = 1;; ++number) {
    errno = 0;
    const Read got = ReadLine(f, line);
    if (got == Read::kEnd) return 0;
    if (got == Read::kError) return -1;
    if (got == Read::kTooLong) continue;  // Load refuses it before any TASK line after it
    zynbSIO::CleanupCmd(line);
    if (zynbModLoad::KindOf(line) == zynbModLoad::Kind::kTask) return number;
  }
}

void Wait(long long us) {
  if (us > 0) zynbMicroSleep(-1, us);
}

}  // namespace

int zynbMOD::LoadFail_(const std::string& name, int number, int at) {
  // The failing call's text may quote anything: it gives way, not the place.
  return LoadFail_(zynbErrText().Quote(ErrText()), name, number, at);
}

int zynbMOD::LoadFail_(const zynbErrText& text, const std::string& name, int number, int at) {
  ErrAt(text, zynbErrPlace(name, number));
  return BailOut(kModLoadUnit, at);
}

zynbInstrFile zynbInstrFile::Named(std::string path, std::string what) {
  zynbInstrFile file;
  file.untrusted = !path.empty() && zynbScriptNamerUntrusted();
  file.judged = zynbJudgedStoredOf(path);
  file.path = std::move(path);
  file.what = std::move(what);
  return file;
}

zynbInstrFile zynbInstrFile::Stored(const zynbInstrFile& before, std::string path, std::string what) {
  if (path == before.path && zynbScriptServerSpeaks()) return before;
  return Named(std::move(path), std::move(what));
}

int zynbMOD::Load(const char* file) { return LoadFile_(file, false); }

int zynbMOD::LoadNamed(const zynbInstrFile& file) {
  // A stored file is read only when the file opened passes its judgement again.
  const zynbJudgedCheck check(file.judged, file.what);
  return LoadFile_(file.path.c_str(), file.untrusted);
}

std::vector<zynbInstrFile> zynbMOD::InstrFiles(InstrWhen /*when*/) const { return {}; }

int zynbMOD::RunInstrFiles(InstrWhen when) {
  for (const zynbInstrFile& file : InstrFiles(when))
    if (LoadNamed(file) != Success()) return Failure();
  return Success();
}

int zynbMOD::LoadFile_(const char* file, bool untrusted) {
  std::string path;
  std::string error;
  if (ResolvePath(*this, file != nullptr ? file : "", path, error) != 0) {
    SetErr(error);
    return BailOut(kModLoadUnit, 210);
  }
  Verbose(0, "zynbMOD: executing macro %s\n", file);
  // Without blocking and only a regular file, whoever names it (a FIFO on
  // the search path would hold the server); no link inside the data
  // directory is followed (zynbDataRead.h). The gate below is asked about
  // this very file, not about a name that could lead elsewhere by the time
  // it is read.
  std::string why;
  const int fd = zynbOpenRegularFile(path, why);
  if (fd < 0) {
    ErrMsg("cannot open %s - %s", path.c_str(), why.c_str());
    return BailOut(kModLoadUnit, 221);
  }
  File f(::fdopen(fd, "r"));
  if (f == nullptr) {
    ErrMsg("cannot open %s - %s", path.c_str(), std::strerror(errno));
    ::close(fd);
    return BailOut(kModLoadUnit, 221);
  }
  if (Connected() == 0) {
    ErrMsg("cannot load instruction file - device is not online");
    return BailOut(kModLoadUnit, 228);
  }
  const std::string name = zynbProcName(path);
  if (untrusted) {
    const int task = TaskLineOf(f.get());
    if (task < 0) {
      ErrMsg("%s: read error - %s", name.c_str(), std::strerror(errno != 0 ? errno : EIO));
      return BailOut(kModLoadUnit, 259);
    }
    if (task > 0) {
      const std::string refusal = zynbScriptRefusal(zynbFdRealPath(::fileno(f.get())));
      if (!refusal.empty()) {
        ErrMsg("permission denied - TASK line %d of %s requires login - %s", task, name.c_str(), refusal.c_str());
        return BailOut(kModLoadUnit, 374);
      }
    }
    std::rewind(f.get());
  }
  return LoadLines_(f.get(), name);
}

int zynbMOD::LoadLines_(std::FILE* f, const std::string& name) {
  std::string line;
  for (int number = 1;; ++number) {
    errno = 0;
    const Read got = ReadLine(f, line);
    if (got == Read::kEnd) return Success();
    if (got == Read::kError) {
      ErrMsg("%s: read error after line %d - %s", name.c_str(), number, std::strerror(errno));
      return BailOut(kModLoadUnit, 259);
    }
    if (got == Read::kTooLong) {
      ErrAt(zynbErrText("invalid instruction"), zynbErrPlace(name, number));
      return BailOut(kModLoadUnit, 534);
    }
    zynbSIO::CleanupCmd(line);
    int result = Success();
    switch (zynbModLoad::KindOf(line)) {
      case zynbModLoad::Kind::kSkip:
        break;
      case zynbModLoad::Kind::kChannelMap:
        result = LoadChannelMap_(line, name, number);
        break;
      case zynbModLoad::Kind::kTask:
        result = LoadTask_(line, name, number);
        break;
      case zynbModLoad::Kind::kRpc:
        result = LoadRpc_(line, name, number);
        break;
      case zynbModLoad::Kind::kRegister:
        result = LoadRegister_(line, name, number);
        break;
    }
    if (result != Success()) return result;
  }
}

int zynbMOD::TaskLine(const std::string& path) {
  // Without blocking and only a regular file (zynbDataRead.h): a FIFO would
  // stall the caller.
  std::string why;
  const int fd = zynbOpenRegularFile(path, why);
  if (fd < 0) return -1;
  const File f(::fdopen(fd, "r"));
  if (f == nullptr) {
    ::close(fd);
    return -1;
  }
  return TaskLineOf(f.get());
}

int zynbMOD::LoadChannelMap_(const std::string& line, const std::string& name, int number) {
  using Status = zynbModLoad::ChannelMap::Status;
  const zynbModLoad::ChannelMap map = zynbModLoad::ParseChannelMap(line);
  switch (map.status) {
    case Status::kNoColon:
      return Success();
    case Status::kSyntax:
      ErrAt(zynbErrText("invalid syntax"), zynbErrPlace(name, number));
      return BailOut(kModLoadUnit, 297);
    case Status::kChannel:
      ErrAt(zynbErrText("invalid channel index"), zynbErrPlace(name, number));
      return BailOut(kModLoadUnit, 304);
    case Status::kMapSyntax:
      ErrAt(zynbErrText("invalid channel map syntax"), zynbErrPlace(name, number));
      return BailOut(kModLoadUnit, 320);
    case Status::kTooBig:
      ErrAt(zynbErrText("channel map too big"), zynbErrPlace(name, number));
      return BailOut(kModLoadUnit, 327);
    case Status::kOk:
      break;
  }
  if (map.values.size() < 3 || map.values.front() == 0) return Success();
  std::vector<uint32_t> items;
  items.reserve(map.values.size() + 1);
  items.push_back(map.channel - 1);
  items.insert(items.end(), map.values.begin(), map.values.end());
  std::vector<uint32_t> payload(items.size());
  if (RpcCopy(payload.data(), items.data(), sizeof(uint32_t), items.size()) != Success()) {
    return LoadFail_(name, number, 358);
  }
  const auto size = static_cast<unsigned int>(payload.size() * sizeof(uint32_t));
  if (RPC(0, kRpcChannelMap, payload.data(), size, nullptr) < 0) return LoadFail_(name, number, 358);
  return Success();
}

int zynbMOD::LoadTask_(const std::string& line, const std::string& name, int number) {
  std::string text = line.substr(5);
  zynbErrText undefined;
  if (ReplaceParam(text, undefined) != 0) return LoadFail_(undefined, name, number, 374);
  const std::string script = zynbFirstWord(text);
  std::string error;
  std::string path;
  if (ResolvePath(*this, text, path, error) != 0) {
    SetErr(error);
    return LoadFail_(name, number, 374);
  }
  if (Dev() == nullptr || Dev()->PythonTask(path.c_str()) != 0) {
    ErrMsg("%s: %s", zynbProcName(script).c_str(), Dev() != nullptr ? Dev()->ErrMsg() : "no i/o-device");
    return BailOut(kModLoadUnit, 384);
  }
  return Success();
}

int zynbMOD::LoadRpc_(const std::string& line, const std::string& name, int number) {
  std::string text = line.substr(4);
  zynbErrText undefined;
  if (ReplaceParam(text, undefined) != 0) return LoadFail_(undefined, name, number, 397);
  std::string error;
  zynbSIO::CleanupCmd(text);
  if (text.empty()) return Success();
  zynbModLoad::RpcCall call;
  const int used = zynbModLoad::Str2Rpc(text, call, error);
  if (used < 0) {
    ErrAt(zynbErrText("RPC syntax error - ").Quote(error), zynbErrPlace(name, number));
    return BailOut(kModLoadUnit, 411);
  }
  const std::string payloadText = text.substr(static_cast<size_t>(used));
  // Whole 32-bit items, and room for one call without payload. A payload
  // may be up to a mebibyte: running out of memory for it fails this line,
  // not the command that loads the file.
  std::vector<unsigned char> payload;
  try {
    payload.resize(call.size == 0 ? 8 : call.size);
  } catch (const std::bad_alloc&) {
    ErrAt(zynbErrText("RPC payload allocation failed"), zynbErrPlace(name, number));
    return BailOut(kModLoadUnit, 429);
  }
  Verbose(0, "zynbMOD: RPC %d 0x%08x size=%u <%s>\n", call.channel, call.code, call.size, payloadText.c_str());
  if (Dev() == nullptr) {
    ErrAt(zynbErrText("no i/o-device"), zynbErrPlace(name, number));
    return BailOut(kModLoadUnit, 444);
  }
  if (Dev()->Str2Payload(payloadText.c_str(), payload.data(), call.size, error) < 0) {
    ErrAt(zynbErrText("RPC syntax error - ").Quote(error), zynbErrPlace(name, number));
    return BailOut(kModLoadUnit, 444);
  }
  if (RPC(call.channel, static_cast<int>(call.code), payload.data(), call.size, nullptr) < 0) {
    return LoadFail_(name, number, 456);
  }
  Wait(call.delayUs);
  return Success();
}

int zynbMOD::LoadRegister_(const std::string& line, const std::string& name, int number) {
  const zynbModLoad::RegisterLine reg = zynbModLoad::ParseRegisterLine(line);
  if (reg.tooMany || reg.numbers.size() < 2) {
    ErrAt(zynbErrText("invalid instruction"), zynbErrPlace(name, number));
    return BailOut(kModLoadUnit, 534);
  }
  const int addr = reg.numbers.front();
  const int* data = reg.numbers.data() + 1;
  const int count = static_cast<int>(reg.numbers.size()) - 1;
  if (CkAddrCB(addr, data, count) != Success()) return LoadFail_(name, number, 508);
  Wait(reg.preDelayUs);
  if (WriteAddr(addr, data, count) != Success()) return LoadFail_(name, number, 520);
  Wait(reg.postDelayUs);
  WrAddrCB(addr, data, count);
  return Success();
}
