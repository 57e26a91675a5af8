// The readout parameters of the detector ASIC module: keyword, default,
// and how a value is read (flag keywords also take "T" and "F").
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsSCA.h"

namespace zyndcs_sca {

struct ParamDef {
  const char* name;  // after "DET.SCA."
  long long def;
  bool flag;         // "T"/"F" accepted, listed as a one-character boolean
};

// In the order of zyndcsSCA::Param.
inline constexpr std::array<ParamDef, zyndcsSCA::kNumParams> kParams{{
    {"NEXP", 1, false},    {"NRST", 1, false},     {"NRD", 2, false},     {"NRMP", 1, false},
    {"NGRP", 1, false},    {"NDROP", 0, false},    {"RDELAY", 2, false},  {"FDELAY", 0, false},
    {"RSTOUT", 0, true},   {"CLKDROP", 1, true},   {"IDLEMODE", 1, false}, {"EXPMODE", 0, false},
    {"TFOWLER", 0, false}, {"XCLK", 0, true},      {"GLOBRST", 0, true},  {"COLD", 0, true},
    {"KTCREM", 1, true},   {"PAROWRST", 1, true},  {"PAGAIN", 12, false},
}};

// The order of the module's parameters in the server's list.
inline constexpr std::array<zyndcsSCA::Param, zyndcsSCA::kNumParams> kListOrder{
    zyndcsSCA::kNEXP,     zyndcsSCA::kNRST,     zyndcsSCA::kNRD,     zyndcsSCA::kNRMP,    zyndcsSCA::kNGRP,
    zyndcsSCA::kNDROP,    zyndcsSCA::kRDELAY,   zyndcsSCA::kFDELAY,  zyndcsSCA::kEXPMODE, zyndcsSCA::kTFOWLER,
    zyndcsSCA::kIDLEMODE, zyndcsSCA::kCLKDROP,  zyndcsSCA::kRSTOUT,  zyndcsSCA::kGLOBRST, zyndcsSCA::kXCLK,
    zyndcsSCA::kCOLD,     zyndcsSCA::kKTCREM,   zyndcsSCA::kPAROWRST, zyndcsSCA::kPAGAIN};

constexpr std::string_view kPrefix = "DET.SCA.";

// The parameter named by a keyword ("DET.SCA.NRD"), or kNumParams.
inline zyndcsSCA::Param Find(std::string_view key) {
  if (key.substr(0, kPrefix.size()) != kPrefix) return zyndcsSCA::kNumParams;
  const std::string_view name = key.substr(kPrefix.size());
  for (size_t i = 0; i < kParams.size(); ++i) {
    if (name == kParams[i].name) return static_cast<zyndcsSCA::Param>(i);
  }
  return zyndcsSCA::kNumParams;
}

// An integer in any notation ("12", "-3", "0x1F") within int; false when the
// whole text is not one.
bool ParseInt(std::string_view text, long long& out);
// An unsigned decimal number of at most 10 digits that fits 32 bits.
bool ParseU32(std::string_view text, long long& out);
// "T"/"F".
bool ParseFlag(std::string_view text, int& out);

}  // namespace zyndcs_sca
