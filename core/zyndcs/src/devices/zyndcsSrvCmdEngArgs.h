// Shared parts of the engineering commands: the device selection, the
// camera selection of the reset commands and the word dump of a register
// read.
#pragma once

#include <string>
#include <string_view>

#include "zynb/zynbCMD_LIST.h"
#include "zynb/zynbReply.h"

namespace zyndcs_eng {

struct DevArgs {
  int device = 0;    // 0-based interface index; negative: none valid
  std::string rest;  // the argument text after the selection
};

// The device of "-dev N" (from the handle or the start of the text), else of
// a first word "devN" (taken off), else device 1. False for an empty
// argument text (nothing to select from).
bool SelectDevice(zynb_cmd_handle_t& handle, DevArgs& out);

// The camera and the function of a camera reset command: "-module N
// function", "N function" or "function" (camera 0: every camera). N is an
// index (zynbStr2Index: every digit judged). The function word comes
// lower-cased. False with the reply "missing parameter" when no function
// word is given, or "invalid value <word> for the camera index" when the
// word of "-module" is no number ("2x").
bool CameraFunction(zynb_cmd_handle_t& handle, int& camera, std::string& function, zynbReply& reply);

// Sets `text` as the reply of a refused command; -1.
inline int Refuse(zynbReply& reply, std::string_view text) {
  reply.Set(text);
  return -1;
}

// "result:" and the words, "0x%08x " each, a line feed before the first
// and before every fourth after it.
void WordDump(zynbReply& reply, const int* words, int count);

}  // namespace zyndcs_eng
