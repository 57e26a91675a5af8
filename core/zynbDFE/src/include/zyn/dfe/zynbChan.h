// The data-channel and real-time network settings of a front end: the records
// that an interface keeps as its software copy and sends by procedure call.
// Every field is a 32-bit value; narrower settings use the low bits.
#pragma once

#include <array>
#include <cstdint>

// Destination of a data channel.
struct zynb_chan_ip_t {
  uint32_t addr = 0;  // IPv4 address, network byte order in memory
  int port = 0;       // 16-bit value
};

// ZIDIV addressing of a data channel.
struct zynb_chan_zidiv_t {
  int topic = 0;
  int component = 0;    // 16-bit value
  int application = 0;  // 16-bit value
};

// RTMS framing of a data channel.
struct zynb_chan_rtms_t {
  int leading = 0;       // 8-bit value
  int trailing = 0;      // 8-bit value
  int littleEndian = 0;  // 0/1
};

// The real-time network interface.
struct zynb_rtms_net {
  uint32_t localAddr = 0;  // the three addresses in network byte order
  uint32_t subnet = 0;
  uint32_t gateway = 0;
  int srcPort = 0;         // 16-bit value
  int ttl = 0;             // 8-bit value
  int ds = 0;              // 8-bit value (differentiated services)
};

// The copy of one data channel.
struct zynb_chan_t {
  static constexpr int kNumSources = 4;

  int enable = 0;
  int bits = 16;
  int shift = 0;
  std::array<int, kNumSources> src{};  // source flags 0..3
  zynb_chan_ip_t ip{};
  zynb_chan_zidiv_t zidiv{};
  zynb_chan_rtms_t rtms{0, 0, 1};  // little-endian framing by default
};
