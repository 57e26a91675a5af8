// What the voltage-module commands share: the module of "-module <n>" and
// the check of a module number against the configured voltage modules.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

// A word in the place of a voltage module number: "" when it is a number
// (one no int holds is left to the range check) or empty; otherwise the
// refusal "invalid value <word> for the CLDC module index".
inline constexpr std::string_view kCldcIndexWhat = "the CLDC module index";
inline std::string CldcIndexWordText(std::string_view word) { return zynbIndexWordText(word, kCldcIndexWhat); }

// CldcIndexWordText as a check: true, or false with the refusal as the reply.
inline bool CldcIndexWordFits(std::string_view word, zynbReply& reply) {
  return zynbIndexWordFits(word, kCldcIndexWhat, reply);
}

// The module given with "-module" (-1 for a negative one, zynbIndexBeyond
// for one that no int holds), or -3 when the option is absent; false with
// the reply of CldcIndexWordFits when the option's word is no number
// ("-module 2x"). A module number opening the argument text is read with
// zynbScanIndex or zynbLeadIndex, so that every digit written is judged,
// and its word checked with CldcIndexWordFits.
inline bool CldcModuleOption(zynb_cmd_handle_t& handle, int& module, zynbReply& reply) {
  const int given = handle.IdIndex("-module");
  module = given == -2 ? -3 : given;
  return given == -2 || CldcIndexWordFits(handle.word, reply);
}

// True when voltage module `module` (from 1) exists; otherwise false with
// the reply "no controller instance" or "CLDC module index out of range
// [1,<count>]".
inline bool CldcModuleValid(zyndcsSRV& srv, int module, zynbReply& reply) {
  if (srv.Controller() == nullptr) {
    reply.Set("no controller instance");
    return false;
  }
  if (module < 1 || module > srv.NumCldc()) {
    reply.Printf("CLDC module index out of range [1,%d]", srv.NumCldc());
    return false;
  }
  return true;
}

// True when `refusal` is empty; otherwise false with it as the reply.
inline bool CldcFits(const std::string& refusal, zynbReply& reply) {
  if (refusal.empty()) return true;
  reply.Set(refusal);
  return false;
}

// True when an int holds each of the values numbers[from, from +
// what.size()) (zynbLeadNumbers), named by `what`; otherwise false with the
// reply "invalid value <v> for <what>".
inline bool CldcValuesFit(const std::vector<zynbLeadNumber>& numbers, size_t from,
                          std::initializer_list<const char*> what, zynbReply& reply) {
  return CldcFits(zynbBeyondText(numbers, from, what), reply);
}
