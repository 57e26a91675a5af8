// Device names of the UDP frame source and the interface-address helper.
//
// The group address is tried in three forms, longest first, the way a
// scanner that stops at the first mismatch would accept them: fields are
// runs of characters other than ':' and ','; the port field must begin with
// a sign or a digit and anything after its digits is ignored.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/drv/zynbAcqUdp.h"
#include "zynbDmaCommon.h"
#include "zynbDmaHost.h"

using zynbdma::Msg;

namespace {

// Reads an optionally signed decimal number of at most 10 digits at `p`.
bool Number(const char*& p, long long& value) {
  const char* s = p;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  long long v = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9' && digits < 10; ++s, ++digits) v = v * 10 + (*s - '0');
  value = negative ? -v : v;
  p = s;
  return true;
}

// "cpu" part after "udp:": "cpu", blanks or '=', a number, optionally blanks
// or commas and a second number, then ':'. `p` is left after the colon.
bool CpuPart(const char*& p, zynbdma::UdpName& out) {
  const char* s = p + 3;
  s += std::strspn(s, " =");
  long long first = 0;
  if (!Number(s, first) || first > 0x7fffffff || first < -0x7fffffffLL) return false;
  long long second = -1;
  bool haveSecond = false;
  const size_t gap = std::strspn(s, " ,");
  if (gap > 0) {
    const char* t = s + gap;
    if (Number(t, second)) {
      if (second > 0x7fffffff || second < -0x7fffffffLL) return false;
      haveSecond = true;
      s = t;
    }
  }
  if (*s != ':') return false;
  s += std::strspn(s, ":");
  out.cpu = static_cast<int>(first);
  out.cpu2 = haveSecond ? static_cast<int>(second) : (first > 0 ? static_cast<int>(first) + 1 : -1);
  p = s;
  return true;
}

std::vector<std::string> Fields(const char* p) {
  std::vector<std::string> fields;
  while (*p != '\0') {
    const size_t n = std::strcspn(p, ":,");
    fields.emplace_back(p, n);
    p += n;
    p += std::strspn(p, ":,");
  }
  return fields;
}

bool PortField(const std::string& text, int& port) {
  const char* p = text.c_str();
  long long value = 0;
  if (!Number(p, value)) return false;
  port = value < 0 ? 0 : (value > 65535 ? 65535 : static_cast<int>(value));
  return true;
}

}  // namespace

namespace zynbdma {

int ParseUdpName(const char* name, UdpName& out, char* msg) {
  out = UdpName{};
  if (name == nullptr) {
    Msg(msg, "invalid service name (NULL)");
    return -1;
  }
  if (std::strncmp(name, "udp:", 4) != 0) {
    Msg(msg, "invalid service name (missing udp:)");
    return -1;
  }
  const char* p = name + 4;
  if (std::strncmp(p, "cpu", 3) == 0 && !CpuPart(p, out)) {
    Msg(msg, "invalid service name");
    return -1;
  }
  if (std::strncmp(p, "SP.", 3) == 0) {
    out.sync = out.packet = true;
    p += 3;
  } else if (std::strncmp(p, "S.", 2) == 0) {
    out.sync = true;
    p += 2;
  } else if (std::strncmp(p, "P.", 2) == 0) {
    out.packet = true;
    p += 2;
  }
  const std::vector<std::string> f = Fields(p);
  std::string sourceHost;
  bool matched = false;
  if (f.size() >= 4 && f[0].size() <= 31 && f[1].size() <= 31 && f[2].size() <= 63 && PortField(f[3], out.port)) {
    out.interface = f[1];
    sourceHost = f[2];
    matched = true;
  } else if (f.size() >= 3 && f[0].size() <= 31 && f[1].size() <= 31 && PortField(f[2], out.port)) {
    out.interface = f[1];
    matched = true;
  } else if (f.size() >= 2 && f[0].size() <= 31 && PortField(f[1], out.port)) {
    matched = true;
  }
  if (!matched) {
    Msg(msg, "invalid service name");
    return -1;
  }
  out.group = f[0];
  in_addr group{};
  if (inet_pton(AF_INET, out.group.c_str(), &group) != 1 || !IN_MULTICAST(ntohl(group.s_addr))) {
    Msg(msg, "invalid multicast group <%s>", out.group.c_str());
    return -1;
  }
  if (!sourceHost.empty()) {
    in_addr source{};
    if (ResolveHost(sourceHost.c_str(), source, msg) < 0) return -1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &source, text, sizeof(text));
    out.source = text;
  }
  return 0;
}

}  // namespace zynbdma

extern "C" int _getIfAddr(const char* ifname, char* addr, char* err) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    Msg(err, "%s", std::strerror(errno));
    return -1;
  }
  ifreq request{};
  if (ifname == nullptr || std::strlen(ifname) >= sizeof(request.ifr_name)) {
    ::close(s);
    Msg(err, "%s", std::strerror(ENODEV));
    return -1;
  }
  std::strncpy(request.ifr_name, ifname, sizeof(request.ifr_name) - 1);
  request.ifr_addr.sa_family = AF_INET;
  if (::ioctl(s, SIOCGIFADDR, &request) < 0) {
    const int e = errno;
    ::close(s);
    Msg(err, "%s", std::strerror(e));
    return -1;
  }
  ::close(s);
  const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
  inet_ntop(AF_INET, &in->sin_addr, addr, INET_ADDRSTRLEN);
  return 0;
}
