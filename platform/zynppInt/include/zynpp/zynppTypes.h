// Records of the acquisition-process interface: the 208-byte frame header,
// the frame descriptor, the data request, the frame-type declaration and the
// process configuration, with the codes they carry.
//
// The header is a plain record in host order here; on the wire it travels as
// 208 little-endian bytes at the offsets asserted below (zynppWire.h encodes
// and decodes it field by field).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixel data-type codes of a frame header.
enum : std::int32_t {
  ZYNPP_TYPE_FLOAT = 1,   // 32-bit float
  ZYNPP_TYPE_DOUBLE = 2,  // 64-bit float
  ZYNPP_TYPE_INT16 = 3,   // 16-bit signed
  ZYNPP_TYPE_INT32 = 4,   // 32-bit signed
  ZYNPP_TYPE_INT64 = 5,   // 64-bit signed
  ZYNPP_TYPE_INT8 = 6,    // 8-bit
  ZYNPP_TYPE_UINT16 = 7,  // 16-bit unsigned
};

// Bytes per pixel of a data-type code; 1 for codes outside 1..7.
constexpr int zynppDatumSize(std::int32_t dataType) {
  switch (dataType) {
    case ZYNPP_TYPE_INT16:
    case ZYNPP_TYPE_UINT16: return 2;
    case ZYNPP_TYPE_FLOAT:
    case ZYNPP_TYPE_INT32: return 4;
    case ZYNPP_TYPE_DOUBLE:
    case ZYNPP_TYPE_INT64: return 8;
    default: return 1;
  }
}

// Error codes a frame header can carry; zynppErr() gives their texts.
enum : std::int32_t {
  ZYNPP_ERR_NONE = 0,
  ZYNPP_ERR_DMA = 1,     // the receiver of the frame failed
  ZYNPP_ERR_WINDOW = 2,  // the requested window lies outside the frame
  ZYNPP_ERR_GONE = 3,    // the frame to retransmit is no longer held
};

// Bits of zynpp_header_t::flags.
enum : std::uint32_t {
  ZYNPP_FLAG_TRANSFERRING = 0x1,  // the process is delivering an exposure
  ZYNPP_FLAG_LAST = 0x2,          // last frame of the transfer
};

// Bits of the acknowledgement word of a request record (bit 0 always set).
enum : std::int32_t {
  ZYNPP_ACK = 0x1,
  ZYNPP_ACK_LOCAL = 0x4,  // the process keeps the pixels; none are sent
};

// Parameter types of the process's parameter table.
enum : std::int32_t {
  ZYNPP_PARAM_BOOL = 0,
  ZYNPP_PARAM_FLOAT = 1,
  ZYNPP_PARAM_INT = 4,
};

// Parameter values cross the interface as 32-bit words: an integer, or the
// bit pattern of a single-precision float.
inline std::uint32_t zynppFloatWord(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float zynppWordFloat(std::uint32_t word) { return std::bit_cast<float>(word); }
inline std::uint32_t zynppIntWord(std::int32_t value) { return static_cast<std::uint32_t>(value); }
inline std::int32_t zynppWordInt(std::uint32_t word) { return static_cast<std::int32_t>(word); }

// Limits the interface keeps.
inline constexpr int kZynppMaxParams = 256;       // entries of a parameter table
inline constexpr int kZynppMaxFrameTypes = 32;    // one per bit of the type mask
inline constexpr int kZynppMaxReceivers = 12;     // receivers of one process
inline constexpr std::size_t kZynppMaxText = 255;  // reason texts, cut here
inline constexpr int kZynppMaxClients = 64;        // data-client descriptions a process reports
inline constexpr std::size_t kZynppMaxName = 63;   // type and parameter names of a type declaration

// The frame header, 208 bytes, in the order of the wire.
struct zynpp_header_t {
  std::int32_t dataType = 0;      //   0 pixel data-type code
  std::uint32_t frameType = 0;    //   4 type bit; 0 = the reply carries no frame
  std::int32_t startX = 0;        //   8 window start in the detector, from 1
  std::int32_t startY = 0;        //  12
  std::int32_t nx = 0;            //  16 width in pixels
  std::int32_t ny = 0;            //  20 height in pixels (all chip bands)
  std::int32_t divisor = 0;       //  24 integrations summed in each pixel
  std::int32_t counter = 0;       //  28 running frame number
  std::int32_t setupId = 0;       //  32 DET.SETUPID in force when the frame was taken
  std::int32_t error = 0;         //  36 ZYNPP_ERR_*; 0 = none
  std::int32_t nDet = 0;          //  40 chip bands stacked in the frame
  std::uint32_t availTypes = 0;   //  44 types the process produces now
  double timeStamp = 0.0;         //  48 seconds since the epoch
  float expFactor = 0.0f;         //  56 exposure-time factor
  std::uint32_t flags = 0;        //  60 ZYNPP_FLAG_*
  std::int32_t lost = 0;          //  64 frames of this type the client missed since its previous one
  std::int32_t appSize = 0;       //  68 bytes used in appData
  std::int32_t counter0 = 0;      //  72 frame counter at the start of the acquisition
  std::int32_t bzero = 0;         //  76 integer offset of the pixel values
  std::array<std::uint8_t, 128> appData{};  // 80 application data
};
static_assert(sizeof(zynpp_header_t) == 208, "the frame header is 208 bytes");
static_assert(offsetof(zynpp_header_t, error) == 36);
static_assert(offsetof(zynpp_header_t, availTypes) == 44);
static_assert(offsetof(zynpp_header_t, timeStamp) == 48);
static_assert(offsetof(zynpp_header_t, flags) == 60);
static_assert(offsetof(zynpp_header_t, bzero) == 76);
static_assert(offsetof(zynpp_header_t, appData) == 80);
inline constexpr std::size_t kZynppHeaderSize = 208;

// A frame: its header followed by the caller's pixel buffer. `size` is the
// number of bytes `data` can hold; the interface never writes beyond it.
struct zynpp_frame_t {
  zynpp_header_t header;
  void* data = nullptr;
  std::size_t size = 0;
};

// A data request or acknowledgement: seven 32-bit words.
//   types       frame-type mask (-1 = all); 0 in an acknowledgement
//   ack         always odd: 1, or ZYNPP_ACK | ZYNPP_ACK_LOCAL
//   retransmit  1 = offer the frame last offered again (data-link mode 2)
//   x, y        window start in detector coordinates, from 1
//   nx, ny      window size; 0 = the whole width or height; a negative ny
//               takes -ny rows from each chip band of the frame
struct zynpp_request_t {
  std::uint32_t types = 0xFFFFFFFFu;
  std::int32_t ack = ZYNPP_ACK;
  std::int32_t retransmit = 0;
  std::int32_t x = 1;
  std::int32_t y = 1;
  std::int32_t nx = 0;
  std::int32_t ny = 0;
};

// One declared frame type: its bit, its name and the process parameter that
// switches its generation (empty when none). Names hold at most 63 characters.
struct zynpp_typedef_t {
  std::uint32_t type = 0;
  std::string name;
  std::string param;
};

// The configuration a process reports (zynppGetConfig).
struct zynpp_cfg_t {
  std::int32_t nRecv = 0;                        // receivers (devices) the process reads
  std::array<std::int32_t, kZynppMaxReceivers> recvFrames{};  // frames completed per receiver
  std::int32_t nClientConnected = 0;             // data clients connected now
  std::int32_t nClient = 0;                      // data clients configured (-nclient)
  std::uint32_t genTypes = 0;                    // types generated without a parameter
  std::int32_t queue = 0;                        // frame queue size (-q), 0 = none
  std::int32_t datumSize = 4;                    // largest pixel size in bytes
  std::int32_t burst = 0;                        // frames of a burst, 0 = none
  std::int32_t diskMem = 0;                      // disk-memory extension in use (1/0)
  // One description per connected data client, "<name> (pid=<id>)", each at
  // most kZynppMaxText characters; empty when the process names none.
  std::vector<std::string> clients;
};

// Error numbers or status words of the receivers of a process.
using zynpp_recvstat_t = std::array<std::int32_t, kZynppMaxReceivers>;
