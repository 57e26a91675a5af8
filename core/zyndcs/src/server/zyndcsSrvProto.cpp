// The command-port protocols: text commands (ascii, ascii0, standard input)
// and binary register requests.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zyn/core/zyndcsSRV.h"

namespace {

// Binary request layout: twenty little-endian 32-bit words: 0 register
// address, 1 token (bits 0-15) and device (bits 16-31), 2 data word count,
// 3 route length, 4-19 the route's hop codes.
constexpr int kWordTokenDevice = 1;
constexpr int kWordCount = 2;
constexpr int kWordRouteLength = 3;
constexpr uint32_t kMaxHops = 16;

// Command tokens.
constexpr uint32_t kTokenWrite = 0;
constexpr uint32_t kTokenPing = 64;
constexpr uint32_t kTokenStatus = 4096;

// Status words of the reply.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusBadRequest = 1;
constexpr uint32_t kStatusInvalidDevice = 7;
constexpr uint32_t kStatusUnavailable = 0x20000000;

uint32_t GetLE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutLE32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

void zyndcsSRV::DropClient_(int fd) {
  for (auto* table : {&expWait_, &drvWait_, &evtWait_}) {
    for (zyndcs_wait_t& slot : *table) {
      if (slot.fd == fd) slot = zyndcs_wait_t{};
    }
  }
  ForgetClient(fd);
}

int zyndcsSRV::ProtocolAscii(int fd) {
  if (fd < 0) return 0;
  const bool fromStdIn = stdinEnabled_ && fd == StdIn();

  std::string request;
  bool quiet = false;
  if (fromStdIn) {
    if (StdInReadLine(request) != 0) {
      SioError("error reading command from stdin");
      return -1;
    }
    CleanupCmd(request);
    if (request.empty()) return 0;
    if (request.front() == '@') {
      request.erase(0, 1);
      quiet = true;
    }
  } else if (TcpReadRequest(fd, request) != 0) {
    DropClient_(fd);
    return -6;
  }

  zynbReply reply(kReplySize);
  const int result = Execute(request, reply, 0, fd);
  if (result != 0) {
    ProtocolErr(reply.c_str());
    Verbose("zyndcsSRV: %s\n", reply.c_str());
  }
  if (reply == "wait") {
    Verbose("zyndcsSRV: added waiting client (fd = %d)\n", fd);
    return 0;
  }

  if (!fromStdIn) {
    if (TcpWriteReply(fd, reply.Text(), result == 0 ? 1 : 0) != 0) {
      DropClient_(fd);
      return -6;
    }
    return 0;
  }
  if (quiet && result == 0) return 0;
  if (std::fputs(reply.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    SioError("error writing reply to stdout");
    return -1;
  }
  return 0;
}

int zyndcsSRV::ProtocolBin(int fd) {
  if (fd < 0) return 0;

  std::vector<uint8_t> header(kBinRequestSize);
  if (TcpRead(fd, header.data(), header.size()) != 0) {
    DropClient_(fd);
    return -6;
  }
  const auto word = [&header](int i) { return GetLE32(header.data() + 4 * i); };
  const uint32_t token = word(kWordTokenDevice) & 0xFFFF;
  const uint32_t device = word(kWordTokenDevice) >> 16;
  const uint32_t count = word(kWordCount);
  const uint32_t routeLength = word(kWordRouteLength);

  // Register access needs an interface device of the controller; the
  // controller holds none until the system has been built up.
  const bool deviceValid = ctrl_ != nullptr && device < static_cast<uint32_t>(ctrl_->NumDev());

  uint32_t status = kStatusOk;
  bool closeAfterReply = false;
  if (count < 1) {
    if (token == kTokenPing) {
      Verbose("zyndcsSRV: received 'PING' command\n");
      status = kStatusOk;
    } else if (token == kTokenStatus) {
      Verbose("zyndcsSRV: received 'STATUS' command\n");
      status = kStatusUnavailable;
    } else {
      Verbose("zyndcsSRV: received unknown command token - %u\n", token);
      status = kStatusBadRequest;
    }
  } else if (count > kMaxBinWords) {
    // A write announces data words that will not be read: the stream can
    // no longer be followed, so the client is dropped after the answer.
    Verbose("zyndcsSRV: binary request refused - %u data words (at most %u)\n", count, kMaxBinWords);
    status = kStatusBadRequest;
    closeAfterReply = token == kTokenWrite;
  } else {
    // A write's data words follow the request; they are consumed in every
    // case so that the next request is read from the right place.
    std::vector<uint8_t> data;
    if (token == kTokenWrite) {
      data.resize(static_cast<size_t>(count) * 4);
      if (TcpRead(fd, data.data(), data.size()) != 0) {
        DropClient_(fd);
        return -6;
      }
    }
    if (routeLength > kMaxHops) {
      status = kStatusBadRequest;
    } else if (!deviceValid) {
      status = kStatusInvalidDevice;
    } else {
      status = kStatusBadRequest;  // neither a read nor a write
    }
  }

  uint8_t reply[4];
  PutLE32(reply, status);
  if (TcpWrite(fd, reply, sizeof reply) != 0 || closeAfterReply) {
    DropClient_(fd);
    return -6;
  }
  return 0;
}
