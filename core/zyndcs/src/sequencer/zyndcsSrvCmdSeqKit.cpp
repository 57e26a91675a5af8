// Helpers of the sequencer commands (zyndcsSrvCmdSeqKit.h).
#include "zyndcsSrvCmdSeqKit.h"

#include <cstdio>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace zyndcs_seqcmd {

int ModuleOption(zynb_cmd_handle_t& handle) {
  const int given = handle.IdIndex("-module");
  return given == -2 ? kAbsent : given;
}

namespace {

bool InRange(zyndcsSRV& srv, int n, int low, zynbReply& reply) {
  if (srv.Controller() == nullptr) {
    reply.Set("no controller instance");
    return false;
  }
  if (n < low || n > srv.NumSeq()) {
    reply.Printf("sequencer module index out of range [%d,%d]", low, srv.NumSeq());
    return false;
  }
  return true;
}

}  // namespace

bool OneValid(zyndcsSRV& srv, int n, zynbReply& reply) { return InRange(srv, n, 1, reply); }

bool AllValid(zyndcsSRV& srv, int n, zynbReply& reply) { return InRange(srv, n, 0, reply); }

zyndcsSEQ* Module(zyndcsSRV& srv, int n, zynbReply& reply) {
  zyndcsSEQ* seq = dynamic_cast<zyndcsSEQ*>(srv.Controller()->seq[n - 1]);
  if (seq == nullptr) reply.Printf("sequencer module %d is no program sequencer", n);
  return seq;
}

bool WholeInt(const std::string& text, int& value) { return std::sscanf(text.c_str(), "%10d", &value) == 1; }

bool WholeIndex(const std::string& text, int& index) { return zynbLeadIndex(text, index) > 0; }

bool IndexAndValue(zynb_cmd_handle_t& handle, int& index, int& value) {
  const int option = ModuleOption(handle);
  if (option != kAbsent) {
    index = option;
    return WholeInt(handle.args, value);
  }
  int first = 0;
  int second = 0;
  if (zynbScanIndex(handle.args.c_str(), first, " %10d", &second) == 2) {
    index = first;
    value = second;
    return true;
  }
  index = 1;
  return WholeInt(handle.args, value);
}

}  // namespace zyndcs_seqcmd
