// Private helpers of the zynbMod functions: link packet headers, the
// register-file state of a handle and the verbose packet printout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zyn/drv/zynbMod.h"

namespace zynbmod {

// Words 5 (pass on), 2 (register access here) and 0 (simulated interface
// board) of a route, and the chain set-up words.
inline constexpr uint32_t kHopPass = 5;
inline constexpr uint32_t kHopAccess = 2;
inline constexpr uint32_t kHopSimBoard = 0;
inline constexpr uint32_t kChainSetup = 8;
inline constexpr uint32_t kChainPosition = 0x10;
inline constexpr uint32_t kReadFlag = 0x80000000u;

// True when the handle works on its register file rather than on the link.
inline bool InSimulation(const zynb_mod_t& handle) { return handle.file != nullptr; }

// The route words that reach the handle's module (module 0..6).
std::vector<uint32_t> Route(const zynb_mod_t& handle);

// True when verbose output is on for the handle.
inline bool Verbose(const zynb_mod_t& handle) { return (handle.flags & ZYNB_MOD_VERBOSE) != 0; }

// Writes `text` to standard output at once (verbose packet dumps).
void Print(const std::string& text);

// "0x%08x " for each word.
std::string HexWords(const uint32_t* words, size_t count);

}  // namespace zynbmod
