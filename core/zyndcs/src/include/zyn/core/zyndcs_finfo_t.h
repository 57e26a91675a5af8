// Per-frame information: what a receiver thread knows about one frame (or
// one chip part of it) and hands to the frame handler, the exposure
// drivers, the file writers and the shared-memory export.
//
// The defaults are the receiver's contents before its first frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class zyndcsCUBE;
class zynbFITS;

// The frame counters of an acquisition process are 32-bit words that only
// count up. Read as unsigned they go on past 2147483647 (reached after
// about 25 days at 1 kHz) instead of turning negative, and wrap to 0 only
// after 4294967295, as the process's own pattern of pixels does. A counter
// as a count, and the number (from 1) of the frame a counter names; 64-bit,
// so that the last counter still has a frame number.
inline long long zyndcsFrameCount(int32_t counter) { return static_cast<long long>(static_cast<uint32_t>(counter)); }
inline long long zyndcsFrameNumber(int32_t counter) { return zyndcsFrameCount(counter) + 1; }

struct zyndcs_finfo_t {
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxUtc = 63;
  static constexpr size_t kMaxLocalName = 63;
  static constexpr size_t kMaxHandlerFile = 511;
  static constexpr size_t kAppDataSize = 128;

  uint32_t type = 0;        // frame type bit
  std::string name;         // frame type name
  int32_t counter = 0;      // frame counter (0-based, as the process counts)
  double expFactor = 1.0;   // exposure-time factor
  int32_t bitpix = 16;      // FITS BITPIX as received; -16 marks unsigned 16-bit pixels
  int32_t divisor = 1;      // pixel divisor (averaged samples)
  double bscale = 1.0;      // FITS BSCALE
  double bzero = 0.0;       // FITS BZERO
  int32_t startx = 1;       // position of the frame part in the detector, from 1
  int32_t starty = 1;
  int32_t nx = 0;           // size of the frame part in pixels
  int32_t ny = 0;
  double refX = 0.0;        // reference pixel (mosaic writer)
  double refY = 0.0;
  int32_t chip = 0;         // chip number, -1 when unknown
  int32_t fileNo = 0;       // per-type sequence number in the exposure
  int32_t counter0 = 0;     // frame counter at the start of the acquisition
  int32_t ndit = 1;         // number of integrations
  int32_t instance = 0;     // acquisition module, from 0
  int32_t setupMatch = 0;   // 1: taken during the exposure with the current setup
  std::string utc;          // UTC time the frame header arrived
  std::string localName;    // key of a frame the process keeps itself
  // A queue dump's frames are the consecutive counters dumpFirst,
  // dumpFirst + 1, ... (counter + 1 of them), each in the file its key
  // names with the counter in the place of its "*".
  int32_t dumpFirst = 0;
  std::string handlerFile;  // file written by the frame handler
  int32_t appSize = 0;      // application-data bytes
  int32_t appFlag = 1;      // where the application data go into the frame
  std::array<uint8_t, kAppDataSize> appData{};
  double timeStamp = 0.0;   // seconds
  zyndcsCUBE* cube = nullptr;    // output cube of the frame's type, not owned
  zynbFITS* header = nullptr;    // per-frame header cards, not owned
};
