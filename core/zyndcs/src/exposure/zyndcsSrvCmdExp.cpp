// The exposure commands: start (QOR: RecStart), end (RecStop), abort
// (RecAbort), pause, cont and wait (RecWait).
//
// Each takes an optional exposure id: "-id <n>" (the component id of the
// command line) or an argument "id=<text>" (at most 63 characters; a
// longer one is refused, never cut, as it names files). An id
// given to end, abort, pause, cont or wait must name the current exposure
// while it is active; otherwise the reply is "exposure not active".
#include <string>
#include <string_view>

#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

using Action = int (zyndcsSRV::*)(int);

constexpr size_t kMaxExpId = zyndcsEXP::kMaxExpId;
constexpr std::string_view kIdPrefix = "id=";

// The exposure id of a command; empty when none was given.
std::string ExposureId(zynb_cmd_handle_t& handle) {
  const int number = handle.Id("-id");
  if (number >= 0) return std::to_string(number);
  std::string_view args = handle.args;
  while (!args.empty() && zynbIsBlankOrEol(args.front())) args.remove_prefix(1);
  if (args.substr(0, kIdPrefix.size()) != kIdPrefix) return {};
  args.remove_prefix(kIdPrefix.size());
  size_t end = 0;
  while (end < args.size() && !zynbIsBlankOrEol(args[end])) ++end;
  return std::string(args.substr(0, end));
}

// An id longer than the record holds: the reply names its length.
bool IdTooLong(zyndcsSRV& server, zynbReply& reply, const std::string& id) {
  if (id.size() <= kMaxExpId) return false;
  reply.Set(zynbFmt("exposure id is too long (%zu characters, at most %zu)", id.size(), kMaxExpId));
  server.SetErr(reply.Text());
  return true;
}

// True when `id` is empty or names the current exposure while it is active.
bool Addresses(const zyndcsEXP& exp, const std::string& id) {
  return id.empty() || (id == exp.expId && zyndcsExpActive(exp.status));
}

int ExpAnswer(zyndcsSRV& server, zynbReply& reply, int result) {
  if (result != 0) {
    reply.Set(server.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// end, abort, pause and cont: the action for every module, once the id
// (when given) names the running exposure.
int ExpAction(zyndcsSRV& server, zynb_cmd_handle_t& handle, zynbReply& reply, Action action) {
  const std::string id = ExposureId(handle);
  if (IdTooLong(server, reply, id)) return -1;
  if (!Addresses(server.Exposure(), id)) {
    reply.Set("exposure not active");
    return -1;
  }
  return ExpAnswer(server, reply, (server.*action)(0));
}

}  // namespace

int zyndcsSRV::ExecExpStart_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string id = ExposureId(handle);
  if (IdTooLong(*this, reply, id)) return -1;
  // Named by recording id, the exposure's files take the id as their name
  // in the data directory: output a client names (zyndcsTrust.h).
  if (exp_->naming == 4 && !id.empty() && ClientMay(zyndcsRoad::kWrite, "start -id", id) != 0)
    return ExpAnswer(*this, reply, -1);
  // An exposure's files and lists go to the data directory: while it is
  // unusable a client's exposure waits rather than write elsewhere.
  if (!DataDirFault().empty() && Voice() != zyndcsVoice::kServer)
    return ExpAnswer(*this, reply, Err("start refused - data directory unusable: %s", DataDirFault().c_str()));
  return ExpAnswer(*this, reply, RecStart(id.c_str(), 0.0));
}

int zyndcsSRV::ExecExpEnd_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return ExpAction(*this, handle, reply, &zyndcsSRV::ExpEnd);
}

int zyndcsSRV::ExecExpAbort_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return ExpAction(*this, handle, reply, &zyndcsSRV::ExpAbort);
}

int zyndcsSRV::ExecExpPause_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return ExpAction(*this, handle, reply, &zyndcsSRV::ExpPause);
}

int zyndcsSRV::ExecExpCont_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return ExpAction(*this, handle, reply, &zyndcsSRV::ExpCont);
}

int zyndcsSRV::ExecWait_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string id = ExposureId(handle);
  if (IdTooLong(*this, reply, id)) return -1;
  if (!zyndcsExpActive(exp_->status)) {
    // Nothing to wait for: the outcome of the last exposure.
    reply.Set(ExpStatusString());
    return 0;
  }
  if (!Addresses(*exp_, id)) {
    reply.Set("exposure not active");
    return -1;
  }
  if (ExpAddWait(handle.fd, 0) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  // The command layer sends nothing; the client gets the final status.
  reply.Set("wait");
  return 0;
}
