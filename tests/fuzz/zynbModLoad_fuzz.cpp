// libFuzzer target for module instruction files (zynbMOD::Load): register,
// channel-map, TASK and RPC lines, executed on a module of a simulated
// interface in virtual time (delays cost nothing). Besides "no crash, no
// hang, no sanitizer report" it checks:
// - a refused file has an error text, and a failure inside the file ends
//   in the file and a line that exists (" - <name> line <n>");
// - the line helpers keep their limits: a register line holds at most 512
//   numbers, a channel map its channel 1..4, at most 512 values and no more
//   entries than its size.
// Script tasks never start: the configuration-path resolver answers only
// the instruction file itself, so every TASK line is refused before its
// script would run (zynFuzzNoSpawn.cpp stops the run at any start).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbSIO.h"
#include "zynbModLoad.h"
#include "zynbVirtualClock.h"
#include "zynFuzzCheck.h"

namespace {

constexpr const char* kFileName = "macro.txt";
constexpr const char* kNoScripts = "script tasks are not run by the fuzz target";

// A module on the simulated interface, the virtual clock and a temporary
// directory for the instruction file; built once.
struct Bench {
  zynbVirtualClock clock;
  zynbIFC ifc;
  zynbMOD mod{&ifc, zynb_route_t(1)};
  std::string dir;
  std::string file;
  bool resolveFile = false;  // the next resolution is the instruction file's

  Bench() {
    zynbSetClock(&clock);
    // The simulator and the loader log every call to standard output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zynb_modload_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ZYN_FUZZ_FAIL();
    dir = pattern;
    file = dir + "/" + kFileName;
    if (ifc.Open("sim") != 0) ZYN_FUZZ_FAIL();
    zynbCfgPathInstall(this, [this](std::string& path, std::string_view, std::string& error) {
      if (!resolveFile) {
        error = kNoScripts;
        return -1;
      }
      resolveFile = false;
      path = file;
      return 0;
    });
  }
  ~Bench() {
    zynbCfgPathRemove(this);
    zynbSetClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The checks of the line helpers on one cleaned line.
void CheckHelpers(std::string_view line) {
  switch (zynbModLoad::KindOf(line)) {
    case zynbModLoad::Kind::kRegister: {
      const zynbModLoad::RegisterLine reg = zynbModLoad::ParseRegisterLine(line);
      ZYN_FUZZ_CHECK(reg.numbers.size() <= zynbModLoad::kMaxNumbers);
      ZYN_FUZZ_CHECK(reg.preDelayUs >= 0 && reg.postDelayUs >= 0);
      break;
    }
    case zynbModLoad::Kind::kChannelMap: {
      const zynbModLoad::ChannelMap map = zynbModLoad::ParseChannelMap(line);
      if (map.status != zynbModLoad::ChannelMap::Status::kOk) break;
      ZYN_FUZZ_CHECK(map.channel >= 1 && map.channel <= 4);
      ZYN_FUZZ_CHECK(!map.values.empty() && map.values.size() <= zynbModLoad::kMaxNumbers);
      ZYN_FUZZ_CHECK(map.values.size() - 1 <= map.values.front());
      break;
    }
    case zynbModLoad::Kind::kRpc: {
      zynbModLoad::RpcCall call;
      std::string err;
      const int used = zynbModLoad::Str2Rpc(line.substr(4), call, err);
      ZYN_FUZZ_CHECK(used < 0 ? !err.empty() : static_cast<size_t>(used) <= line.size() - 4);
      if (used >= 0) ZYN_FUZZ_CHECK(call.channel == 0 || call.channel == 1);
      break;
    }
    default:
      break;
  }
}

// The line a failure inside the instruction file names: its text ends in
// " - macro.txt line <n>" (what comes before may quote anything the line
// held, cut or whole). 0 when the text does not end so.
int FailedLine(const std::string& error) {
  const std::string marker = std::string(" - ") + kFileName + " line ";
  const size_t at = error.rfind(marker);
  if (at == std::string::npos) return 0;
  const std::string digits = error.substr(at + marker.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digits.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(bench.file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // The helpers on each line as the loader cleans it.
  size_t from = 0;
  int lines = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(from, end - from));
    ++lines;
    zynbSIO::CleanupCmd(line);
    CheckHelpers(line);
    from = end + 1;
  }

  bench.resolveFile = true;
  const int rc = bench.mod.Load(kFileName);
  bench.resolveFile = false;
  if (rc == bench.mod.Success()) return 0;
  const std::string error = bench.mod.ErrText();
  ZYN_FUZZ_CHECK_WHY(!error.empty(), "a refusal without a text");
  const int number = FailedLine(error);
  if (number == 0) {
    // Only the failures of a whole file name no line.
    ZYN_FUZZ_CHECK_WHY(error.rfind(std::string(kFileName) + ": ", 0) == 0, error);
    return 0;
  }
  ZYN_FUZZ_CHECK_WHY(number >= 1 && number <= std::max(lines, 1), error);
  return 0;
}
