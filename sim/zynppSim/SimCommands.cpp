// Answers to the command-link requests of the simulated process.
#include "SimCommands.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "SimDiskMem.h"
#include "SimFrameTypes.h"
#include "zynpp/zynppNet.h"

namespace zynppsim {

using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Refusal;
using zynpp::wire::Reply;
using zynpp::wire::Writer;

namespace {

std::string Hex(unsigned v) {
  // Sixteen characters hold 0x, the eight digits of a 32-bit value and the closing zero.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%x", v);
  return text.data();
}

}  // namespace

// The upload store is given the pixel count of a whole frame; each factor is widened first, so
// that the product is not computed as an int, which could overflow.
Commands::Commands(Process process)
    : p_(process),
      uploads_(static_cast<std::size_t>(process.options.nx) * static_cast<std::size_t>(process.options.ny) *
               static_cast<std::size_t>(process.options.nDet)) {}

// Takes one request from bytes to answer: the code is checked, injected faults get their turn,
// then Dispatch reads the arguments and acts. `end` is true on return only for an abort request.
Writer Commands::Handle(const std::vector<std::uint8_t>& payload, bool& end) {
  end = false;
  Reader r(payload);
  const std::uint32_t code = r.U32();
  const Op op = static_cast<Op>(code);
  const std::string call = CallName(code);
  if (call.empty() || code >= static_cast<std::uint32_t>(Op::kDataHello)) {
    return Refusal(op, 1, "unknown request " + std::to_string(code));
  }
  // An injected answer returns before Dispatch, so the request itself is not carried out.
  if (const auto answer = p_.faults.TakeAnswer(call)) {
    p_.log.Line("answering " + call + " with " + std::to_string(*answer) + " (injected)");
    return Refusal(op, *answer, "injected answer to " + call);
  }
  if (std::uint64_t dumps = 0; p_.faults.TakeHold(call, dumps)) {
    p_.log.Line("holding " + call + " until a queue dump has gone out (injected)");
    // Half the reply timeout is given as the limit of the wait, which leaves time to carry out the
    // request and answer. Without a dump the request still goes ahead.
    if (!p_.faults.AwaitDump(dumps, zynpp::net::ReplyTimeoutMs() / 2)) p_.log.Line("no queue dump went out");
  }
  Writer reply = Dispatch(op, r, end);
  // Covers cases that read arguments without a check of their own, such as kGetParam, and drops
  // whatever answer they made.
  if (!r.Ok()) {
    end = false;
    return Refusal(op, 1, "malformed request " + call);
  }
  return reply;
}

// Each case that changes something by its arguments tests r.Ok() after the last read and before
// acting, because the check in Handle comes too late to undo a change. A new case must keep that
// order. A break leads to the malformed refusal at the bottom.
Writer Commands::Dispatch(Op op, Reader& r, bool& end) {
  std::string err;
  switch (op) {
    case Op::kAbort:
      p_.log.Line("ending on request");
      end = true;
      return Reply(op, 0);
    case Op::kGetRev:
      return std::move(Reply(op, 0).I32(2).I32(1));
    case Op::kGetDataPort:
      return std::move(Reply(op, 0).I32(p_.data != nullptr ? p_.data->Port() : 0));
    case Op::kGetErrPort:
      return std::move(Reply(op, 0).I32(p_.errStack.Port()));
    case Op::kGetDataPath:
      // Without a path set: the process's own place, the data directory.
      return std::move(Reply(op, 0).Text(p_.kept.Path()));
    case Op::kSetDataPath: {
      const std::string path = r.Text(4096);
      if (!r.Ok()) break;
      if (!p_.kept.SetPath(path, err)) return Refusal(op, 1, err);
      return Reply(op, 0);
    }
    case Op::kGetParamSetup: {
      Writer w = Reply(op, 0);
      // The count goes ahead of the entries, so the reader knows how many pairs of name and word
      // follow.
      w.U32(static_cast<std::uint32_t>(p_.params.Table().size()));
      for (const auto& param : p_.params.Table()) w.Text(param.name).U32(param.written);
      return w;
    }
    case Op::kGetParamType: {
      const std::string name = r.Text(255);
      const int i = p_.params.Find(name);
      if (!r.Ok()) break;
      if (i < 0) return Refusal(op, 1, "parameter <" + name + "> is not defined");
      return std::move(Reply(op, 0).I32(p_.params.Table()[static_cast<std::size_t>(i)].type));
    }
    case Op::kGetParam: {
      // An unknown name reads 0: the caller judges by its copy of the table.
      const int i = p_.params.Find(r.Text(255));
      return std::move(Reply(op, 0).U32(i < 0 ? 0 : p_.params.Table()[static_cast<std::size_t>(i)].written));
    }
    case Op::kSetParam: {
      const std::string name = r.Text(255);
      const std::uint32_t word = r.U32();
      if (!r.Ok()) break;
      if (!p_.params.Set(name, word, err)) return Refusal(op, 1, err);
      return Reply(op, 0);
    }
    case Op::kGetParamBuf: {
      Writer w = Reply(op, 0);
      const auto words = p_.params.Written();
      w.U32(static_cast<std::uint32_t>(words.size()));
      for (const auto v : words) w.U32(v);
      return w;
    }
    case Op::kSetParamBuf: {
      const std::uint32_t n = r.U32();
      std::vector<std::uint32_t> words;
      // The announced count only bounds the loop, and the vector grows with the words read. If
      // 1000 are announced and three arrive, the fourth read fails, the loop ends and nothing is
      // set.
      for (std::uint32_t i = 0; i < n && r.Ok(); ++i) words.push_back(r.U32());
      if (!r.Ok()) break;
      if (!p_.params.SetAll(words, err)) return Refusal(op, 402, err);
      return Reply(op, 0);
    }
    case Op::kParamSync: {
      const int arg = r.I32();
      if (!r.Ok()) break;
      if (arg < 0) return Refusal(op, 1, "invalid sync argument " + std::to_string(arg));
      // Sync comes first, so that InForce returns the settings it has put in force, and the source
      // gets that same snapshot. The set requests above only reach the parameter table; the source
      // is handed their values here.
      p_.params.Sync();
      const GenSettings g = p_.params.InForce();
      p_.source.Apply(g);
      p_.log.Line("parameters in force, setup id " + std::to_string(g.setupId));
      return Reply(op, 0);
    }
    case Op::kSetChipOffset: {
      const int x = r.I32();
      const int y = r.I32();
      if (!r.Ok()) break;
      if (x < 1 || y < 1) {
        return Refusal(op, 1, "invalid chip offset [" + std::to_string(x) + ", " + std::to_string(y) + "]");
      }
      p_.source.SetChipOffset(x, y);
      return Reply(op, 0);
    }
    case Op::kStart:
      // Must precede Start: it also marks the last sequence number before the exposure, and frames
      // made in between would count as older ones. On a refusal production is not started.
      if (!ReachDataFolder(err)) return Refusal(op, 1, err);
      p_.source.Start();
      p_.log.Line("acquisition started");
      return Reply(op, 0);
    case Op::kStop:
      p_.source.Stop();
      p_.log.Line("acquisition stopped");
      return Reply(op, 0);
    case Op::kEnd:
      p_.source.End();
      return Reply(op, 0);
    case Op::kPause: {
      const int on = r.I32();
      if (!r.Ok()) break;
      p_.source.Pause(on != 0);
      return Reply(op, 0);
    }
    case Op::kResetCnt:
      if (!ReachDataFolder(err)) return Refusal(op, 1, err);
      p_.source.ResetCounters();
      return Reply(op, 0);
    case Op::kMemClose:
      uploads_.Clear();
      CalibrationChanged();
      p_.source.Release();
      return Reply(op, 0);
    case Op::kUserCmd: {
      const std::string command = r.Text(1024);
      if (!r.Ok()) break;
      return UserCommand(command);
    }
    case Op::kChanSelect: {
      const int mask = r.I32();
      if (!r.Ok()) break;
      if (!p_.source.SetChannels(mask)) {
        return Refusal(op, 1, "channel mask " + Hex(static_cast<unsigned>(mask)) + " selects none of the " +
                                  std::to_string(p_.options.Receivers()) + " receivers");
      }
      return Reply(op, 0);
    }
    case Op::kSetSimTime:
    case Op::kSetSimStartDelay: {
      const int ms = r.I32();
      if (!r.Ok()) break;
      if (ms < 0) return Refusal(op, 1, "invalid time " + std::to_string(ms) + " ms");
      if (op == Op::kSetSimTime) {
        p_.source.SetInterval(ms);
      } else {
        p_.source.SetStartDelay(ms);
      }
      return Reply(op, 0);
    }
    case Op::kGetConfig: {
      // Receivers and frame counts come from one snapshot, so the count written and the values
      // after it belong together.
      const SourceStats s = p_.source.Stats();
      Writer w = Reply(op, 0);
      w.I32(s.receivers);
      for (const auto n : s.recvFrames) w.I32(n);
      w.I32(p_.data != nullptr ? p_.data->Connected() : 0).I32(p_.options.nClient).U32(FixedTypes());
      w.I32(p_.options.queue).I32(4).I32(p_.params.InForce().burst).I32(p_.options.diskMemPath.empty() ? 0 : 1);
      const std::vector<std::string> clients = p_.data != nullptr ? p_.data->Descriptions() : std::vector<std::string>{};
      w.I32(static_cast<std::int32_t>(clients.size()));
      for (const std::string& c : clients) w.Text(c);
      return w;
    }
    case Op::kGetRecvStat: {
      const SourceStats s = p_.source.Stats();
      Writer w = Reply(op, 0);
      for (int i = 0; i < 12; ++i) w.I32(0);
      for (int i = 0; i < 12; ++i) {
        const bool present = i < s.receivers;
        // Bit 0 says selected, bit 1 selected and running. With three receivers, mask 5 and a
        // running source the words are 3, 0, 3 and then nine zeros. Slots past the last receiver
        // stay 0 even when their mask bit is set.
        const bool selected = present && ((static_cast<unsigned>(s.channelMask) >> i) & 1u) != 0;
        w.I32((selected ? 1 : 0) | (selected && s.running ? 2 : 0));
      }
      return w;
    }
    case Op::kGetTime: {
      const SourceStats s = p_.source.Stats();
      return std::move(Reply(op, 0).F64(s.period).F64(s.procTime).F64(s.lastStamp));
    }
    case Op::kUpload:
      return UploadChunk(r);
    case Op::kMemSync: {
      const std::int32_t id = r.I32();
      if (!r.Ok()) break;
      if (!uploads_.Sync(id, err)) return Refusal(op, 1, err);
      p_.log.Line(uploads_.State(id));
      CalibrationChanged();
      return Reply(op, 0);
    }
    default:
      break;
  }
  // Reached by the breaks on unreadable arguments and by a named request that has no case above.
  return Refusal(op, 1, "malformed request " + CallName(static_cast<std::uint32_t>(op)));
}

Writer Commands::UploadChunk(Reader& r) {
  const Op op = Op::kUpload;
  const std::int32_t id = r.I32();
  const std::uint32_t total = r.U32();
  const std::uint32_t offset = r.U32();
  const std::string bytes = r.Text(zynpp::wire::kMaxChunk);
  if (!r.Ok()) return Refusal(op, 1, "malformed request UploadBuf");
  std::string err;
  const int refused = uploads_.Chunk(id, total, offset, bytes, err);
  // Runs before the refusal is looked at, so that a change to the buffers is passed on even when
  // the chunk is refused.
  CalibrationChanged();
  if (refused != 0) return Refusal(op, refused, err);
  return Reply(op, 0);
}

// Hands the source a calibration only when the uploads report a change, so a chunk that alters
// nothing in use leaves the source alone. It has to follow each operation that can touch the
// buffers: clear, chunk and sync.
void Commands::CalibrationChanged() {
  if (uploads_.TakeChanged()) p_.source.SetCalibration(uploads_.InUse());
}

// An unreachable folder is tolerated when there is no data link, or when neither a path is set nor
// -dump given. The result is then true although `err` may hold text, so callers read `err` only
// after false.
bool Commands::ReachDataFolder(std::string& err) {
  const bool reached = p_.kept.Reach(err);
  // A path was set to keep frames in, or with -dump a queue is dumped.
  if (!reached && p_.data != nullptr && (p_.kept.PathSet() || p_.options.dump)) {
    err = "cannot keep frames - " + err;
    return false;
  }
  // Called before production starts again: the frames made from now on
  // are the exposure's.
  if (p_.data != nullptr) p_.data->BeginExposure(p_.source.LastSeq());
  return true;
}

std::string Commands::StatusText() const {
  const SourceStats s = p_.source.Stats();
  const GenSettings g = p_.params.InForce();
  const Options& o = p_.options;
  return std::string(s.running ? "running" : "stopped") + ", setup id " + std::to_string(g.setupId) + ", types " +
         Hex(p_.source.AvailableTypes()) + ", data clients " +
         std::to_string(p_.data != nullptr ? p_.data->Connected() : 0) + ", payload " + std::to_string(o.payload) +
         ", jd " + (o.jDelay >= 0 ? std::to_string(o.jDelay) : std::string("none")) + ", burst skip " +
         std::to_string(g.burstSkip);
}

Writer Commands::UserCommand(const std::string& command) {
  const Op op = Op::kUserCmd;
  const std::vector<std::string> words = Words(command);
  if (words.empty()) return Refusal(op, 1, "empty user command");
  const std::string text = Tail(command, 1);
  std::string err;
  if (words[0] == "status") return std::move(Reply(op, 0).Text(StatusText()));
  if (words[0] == "uploads") return std::move(Reply(op, 0).Text(uploads_.Text()));
  if (words[0] == "calib") return std::move(Reply(op, 0).Text(uploads_.CalibText()));
  if (words[0] == "diskmem") return std::move(Reply(op, 0).Text(DiskMemText(p_.options)));
  if (words[0] == "log") {
    p_.log.Raw(text);
    return std::move(Reply(op, 0).Text("OK"));
  }
  if (words[0] == "errstack" || words[0] == "fault") {
    // Inject expects errstack as the first word of its instruction. So "fault errstack 7 text"
    // passes on what follows fault, "errstack 7 text" passes the whole command, and both arrive
    // alike.
    if (!Inject(words[0] == "fault" ? text : command, err)) return Refusal(op, 1, err);
    return std::move(Reply(op, 0).Text("OK"));
  }
  return Refusal(op, 1, "unknown user command <" + words[0] + ">");
}

// Offers the instruction to one parser after another. False with an empty `err` means not
// recognized, so the next one tries; false with text means recognized but invalid, and that text
// is the answer. `err` must therefore be empty on entry.
bool Commands::Inject(const std::string& instruction, std::string& err) {
  if (p_.faults.Apply(instruction, err)) return true;
  if (!err.empty()) return false;
  const std::vector<std::string> w = Words(instruction);
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  if (DropInstruction(instruction, first, count, err)) {
    p_.source.Drop(first, count);
    return true;
  }
  if (!err.empty()) return false;
  if (w.size() == 2 && w[0] == "frames" && (w[1] == "on" || w[1] == "off")) {
    p_.source.Produce(w[1] == "on");
    return true;
  }
  if (w.size() >= 2 && w[0] == "errstack") {
    if (w[1] == "none") {
      err = "errstack none takes effect only at start";
      return false;
    }
    char* end = nullptr;
    const long code = std::strtol(w[1].c_str(), &end, 10);
    // The whole word must be a number: 12 and -5 pass, 12x is refused.
    if (*end != '\0') {
      err = "invalid error-stack code <" + w[1] + ">";
      return false;
    }
    p_.errStack.Emit(static_cast<std::int32_t>(code), Tail(instruction, 2));
    return true;
  }
  err = "unknown fault <" + instruction + ">";
  return false;
}

}  // namespace zynppsim
