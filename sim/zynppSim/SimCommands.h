// The command link of the simulated process: one request, one reply, never
// a byte unasked. Runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimData.h"
#include "SimErrStack.h"
#include "SimFaults.h"
#include "SimFrames.h"
#include "SimKeep.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "SimParams.h"
#include "SimUploads.h"
#include "zynpp/zynppWire.h"

namespace zynppsim {

// The parts of the process a command reaches.
struct Process {
  const Options& options;
  Params& params;
  FrameSource& source;
  DataServer* data;  // null without data port
  ErrStack& errStack;
  Faults& faults;
  Logger& log;
  KeptFrames& kept;
};

class Commands {
 public:
  explicit Commands(Process process);

  // Answers one request payload. `end` becomes true when the process is to
  // end after sending the reply.
  zynpp::wire::Writer Handle(const std::vector<std::uint8_t>& payload, bool& end);
  // Carries out one instruction of fault injection (also used at start).
  bool Inject(const std::string& instruction, std::string& err);

 private:
  zynpp::wire::Writer Dispatch(zynpp::wire::Op op, zynpp::wire::Reader& r, bool& end);
  zynpp::wire::Writer UserCommand(const std::string& command);
  zynpp::wire::Writer UploadChunk(zynpp::wire::Reader& r);
  // Hands a changed calibration to frame production.
  void CalibrationChanged();
  // "status": run state, setup id, types, data clients, and the values the
  // process keeps without acting on them (payload, jd, burst skip).
  std::string StatusText() const;
  // An exposure begins: the local data folder is reached anew and the
  // data clients' keepers learn which frames are the exposure's. False with
  // `err` when the folder cannot be reached while the exposure would keep
  // frames in it.
  bool ReachDataFolder(std::string& err);

  Process p_;
  Uploads uploads_;
};

}  // namespace zynppsim
