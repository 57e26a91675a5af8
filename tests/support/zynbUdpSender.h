// A UDP frame sender for the frame-source tests: writes leaders, data
// packets and trailers in the detector's datagram format to a multicast
// group over the loopback interface (127.0.0.1, multicast loop on).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zynbtest {

// A UDP port of 127.0.0.1 that the system just handed out and that is free
// again: the port of a receiver under test.
inline int FreeUdpPort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), n);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

class UdpSender {
 public:
  UdpSender(const std::string& group, int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loop{};
    inet_pton(AF_INET, from, &loop);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr = loop;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(self)) == 0;
    const unsigned char on = 1;
    ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof(loop)) == 0;
    ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) == 0;
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group.c_str(), &to_.sin_addr);
  }
  ~UdpSender() { ::close(fd_); }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  bool Ok() const { return ok_; }

  bool Send(const std::vector<unsigned char>& datagram) {
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof(to_)) == static_cast<ssize_t>(datagram.size());
  }

  static void PutBe(std::vector<unsigned char>& d, size_t at, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) d[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value);
  }

  // A leader: time stamp, frame-start nibble (0 starts a frame), units of the image.
  static std::vector<unsigned char> Leader(uint64_t stamp, uint32_t units = 0, int nibble = 0) {
    std::vector<unsigned char> d(64, 0);
    PutBe(d, 16, stamp, 8);
    d[32] = 0x80;
    d[36] = static_cast<unsigned char>(nibble & 0x0f);
    PutBe(d, 40, units, 4);
    return d;
  }

  static std::vector<unsigned char> Trailer() {
    std::vector<unsigned char> d(64, 0);
    d[32] = 0x20;
    return d;
  }

  // A data packet announcing `units` units; `bytes` follow `extension`
  // extension bytes (0xee) after the 48-byte header.
  static std::vector<unsigned char> Data(uint16_t units, const unsigned char* bytes, size_t count, int extension = 0) {
    // Sized once and filled by copy: GCC 12 at -O2 reports a false
    // out-of-bounds access in an inlined vector::insert of the bytes.
    const size_t head = 48 + static_cast<size_t>(extension);
    std::vector<unsigned char> d(head + count, 0xee);
    std::fill(d.begin(), d.begin() + 48, 0);
    PutBe(d, 40, units, 2);
    d[42] = static_cast<unsigned char>(extension);
    if (count > 0) std::memcpy(d.data() + head, bytes, count);
    return d;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  sockaddr_in to_{};
};

}  // namespace zynbtest
