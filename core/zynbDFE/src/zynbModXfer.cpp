// Register access of a module: words and 64-bit values on the module's route
// through its interface, and the trace of register writes.
#include <string>

#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbStr.h"

namespace {

// Failure locations in the source unit of the module.
constexpr int kLineReadNoDev = 590;
constexpr int kLineReadFailed = 595;
constexpr int kLineWriteNoDev = 608;
constexpr int kLineWriteFailed = 642;
constexpr int kLineRead64NoDev = 653;
constexpr int kLineRead64Failed = 658;
constexpr int kLineWrite64NoDev = 671;
constexpr int kLineWrite64Failed = 676;

constexpr int kUntracedModAddr = 0x400;  // written too often to be traced

}  // namespace

int zynbMOD::ReadAddr(int addr, int* data, int count) {
  if (ifc_ == nullptr) {
    SetErr("no i/o-device");
    return Fail_(kLineReadNoDev);
  }
  if (ifc_->ReadAddr(route_, addr, data, count) != 0) {
    ErrMsg("read failed (0x%08x) - %s", static_cast<unsigned>(addr), ifc_->ErrMsg());
    return Fail_(kLineReadFailed);
  }
  return Success();
}

int zynbMOD::WriteAddr(int addr, const int* data, int count) {
  if (ifc_ == nullptr) {
    SetErr("no i/o-device specified");
    return Fail_(kLineWriteNoDev);
  }
  if (count >= 1 && data != nullptr && (VerboseLevel() >= 3 || LogLevel() >= 3) && addr != kUntracedModAddr) {
    TraceWrite_(addr, data, count);
  }
  if (ifc_->WriteAddr(route_, addr, data, count) != 0) {
    ErrMsg("write failed (0x%08x) - %s", static_cast<unsigned>(addr), ifc_->ErrMsg());
    return Fail_(kLineWriteFailed);
  }
  return Success();
}

int zynbMOD::ReadAddr64(int addr, unsigned long* data, int count) {
  if (ifc_ == nullptr) {
    SetErr("no i/o-device");
    return Fail_(kLineRead64NoDev);
  }
  if (ifc_->ReadAddr64(route_, addr, data, count) != 0) {
    ErrMsg("read failed (0x%08x) - %s", static_cast<unsigned>(addr), ifc_->ErrMsg());
    return Fail_(kLineRead64Failed);
  }
  return Success();
}

int zynbMOD::WriteAddr64(int addr, const unsigned long* data, int count) {
  if (ifc_ == nullptr) {
    SetErr("no i/o-device specified");
    return Fail_(kLineWrite64NoDev);
  }
  if (ifc_->WriteAddr64(route_, addr, data, count) != 0) {
    ErrMsg("write failed (0x%08x) - %s", static_cast<unsigned>(addr), ifc_->ErrMsg());
    return Fail_(kLineWrite64Failed);
  }
  return Success();
}

// "zynbMOD: writing...", then a line of the route's hops, the address and
// the first word, then the further words five to a line; each line opened
// by "\nzynbMOD:". The levels are lowered by 2 meanwhile, so that only a
// level of 3 or more shows the trace.
void zynbMOD::TraceWrite_(int addr, const int* data, int count) {
  const int verbose = VerboseLevel();
  const int log = LogLevel();
  VerboseLevel(verbose - 2);
  LogLevel(log - 2);

  auto word = [](int value) { return zynbFmt(" 0x%08x", static_cast<unsigned>(value)); };
  Verbose(0, "zynbMOD: writing...");
  std::string line = "\nzynbMOD:";
  for (int i = 0; i < route_.Hops(); ++i) line += word(route_.hop[i]);
  line += word(addr);
  line += word(data[0]);
  for (int i = 1; i < count; ++i) {
    if ((i - 1) % 5 == 0) {
      Verbose(0, "%s", line.c_str());
      line = "\nzynbMOD:";
    }
    line += word(data[i]);
  }
  line += "\n";
  Verbose(0, "%s", line.c_str());

  VerboseLevel(verbose);
  LogLevel(log);
}
