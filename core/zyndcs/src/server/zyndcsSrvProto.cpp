// The command-port protocols: text commands (ascii, ascii0, standard input)
// and binary register requests. A binary request answers one status word
// (plus the data words of a successful read): PING always 0; STATUS the
// interface's status word, or 0x20000000 without a device or when it cannot
// be read; reads and writes the interface's result code, 7 for a device
// number that names no interface of the controller, 1 for an unknown token,
// a route of more than 16 hops or more than kMaxBinWords data words, 2 when
// the data words find no memory. Words travel little-endian whatever the
// host's byte order, except the bytes of a setup text (first hop 12).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbReply.h"

namespace {

// Binary request layout: twenty little-endian 32-bit words: 0 register
// address, 1 token (bits 0-15) and device (bits 16-31), 2 data word count,
// 3 route length, 4-19 the route's hop codes.
constexpr int kWordAddress = 0;
constexpr int kWordTokenDevice = 1;
constexpr int kWordCount = 2;
constexpr int kWordRouteLength = 3;
constexpr int kWordFirstHop = 4;
constexpr uint32_t kMaxHops = zynb_route_t::kMaxHops;

// Command tokens.
constexpr uint32_t kTokenWrite = 0;
constexpr uint32_t kTokenRead = 1;
constexpr uint32_t kTokenPing = 64;
constexpr uint32_t kTokenStatus = 4096;

// Status words of the reply.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusBadRequest = 1;
constexpr uint32_t kStatusNoMemory = 2;
constexpr uint32_t kStatusInvalidDevice = 7;
constexpr uint32_t kStatusUnavailable = 0x20000000;

constexpr const char* kNoBuffer = "cannot allocate message buffer";

// Room for `count` data words; false when the memory is not there.
bool Allocate(std::vector<uint8_t>& data, uint32_t count) {
  try {
    data.resize(static_cast<size_t>(count) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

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

// Runs a register read or write of `count` words on the interface and
// returns the status word of the answer: the interface's result code, or
// "operation failed" for a failure that left no code of its own (a device
// reset on a closed link), so that a failed transfer never answers 0.
// Data words travel little-endian; behind the setup-text hop they are bytes
// of a text and pass unchanged. A write takes its words from `data`; a
// successful read leaves the words to send in `data`.
uint32_t Transfer(zyndcsSRV& srv, zynbIFC& ifc, bool write, const zynb_route_t& route, uint32_t address,
                  uint32_t count, std::vector<uint8_t>& data) {
  const bool raw = route.hop[0] == zynbIFC::kHopSetupText;
  const size_t bytes = static_cast<size_t>(count) * 4;
  std::vector<int> words(count);
  if (write) {
    if (raw) {
      std::memcpy(words.data(), data.data(), bytes);
    } else {
      for (uint32_t i = 0; i < count; ++i) words[i] = static_cast<int>(GetLE32(data.data() + 4 * i));
    }
  }

  int result = ZYNB_RES_OK;
  const int addr = static_cast<int>(address);
  const int n = static_cast<int>(count);
  if (write ? ifc.WriteAddr(route, addr, words.data(), n, &result) != 0
            : ifc.ReadAddr(route, addr, words.data(), n, &result) != 0) {
    if (write) {
      srv.Verbose("zyndcsSRV: error writing to address 0x%08x - %s\n", address, ifc.ErrMsg());
    } else {
      srv.Verbose("zyndcsSRV: error reading from address 0x%08x - %s\n", address, ifc.ErrMsg());
    }
    if (result == ZYNB_RES_OK) result = ZYNB_RES_FAILED;
  }

  if (!write && result == ZYNB_RES_OK) {
    data.resize(bytes);
    if (raw) {
      std::memcpy(data.data(), words.data(), bytes);
    } else {
      for (uint32_t i = 0; i < count; ++i) PutLE32(data.data() + 4 * i, static_cast<uint32_t>(words[i]));
    }
  }
  return static_cast<uint32_t>(result);
}

}  // namespace

void zyndcsSRV::DropClient_(int fd) {
  for (auto* table : {&expWait_, &drvWait_, &evtWait_}) {
    for (zyndcs_wait_t& slot : *table) {
      if (slot.fd == fd) slot = zyndcs_wait_t{};
    }
  }
  MergeForgetClient_(fd);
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
    // Its answer comes from a wait table, named by the request's id; the
    // client's next requests run meanwhile, and their replies follow it.
    ReplyLater(fd);
    return 0;
  }
  if (fromStdIn && quiet && result == 0) return 0;

  // On standard input the reply is printed as its line, in the order of
  // the lines, in one write that never waits: a reader of standard output
  // that stops reading costs it this reply, never the main loop, and the
  // lines that follow keep being taken. A reader that went away (or a
  // closed standard output) ends the standard-input dialogue as a vanished
  // client ends its connection: the command has taken effect, and the
  // socket server reads no further line.
  if (TcpWriteReply(fd, reply.Text(), result == 0 ? 1 : 0) != 0) {
    if (fromStdIn) {
      const std::string why = SioErrMsg();
      SioError("error writing reply to stdout - %s", why.c_str());
      return -1;
    }
    DropClient_(fd);
    return -6;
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
  const uint32_t address = word(kWordAddress);
  const uint32_t token = word(kWordTokenDevice) & 0xFFFF;
  const uint32_t device = word(kWordTokenDevice) >> 16;
  const uint32_t count = word(kWordCount);
  const uint32_t routeLength = word(kWordRouteLength);

  // The device number indexes the controller's interfaces; the controller
  // holds none until the system has been built up.
  zynbIFC* ifc = nullptr;
  if (ctrl_ != nullptr && device < static_cast<uint32_t>(ctrl_->NumDev())) ifc = ctrl_->Dev(static_cast<int>(device));

  std::vector<uint8_t> reply(4);
  uint32_t status = kStatusOk;
  bool closeAfterReply = false;
  if (count < 1) {
    // Control requests name no register: device and route do not matter
    // to a PING, and STATUS asks the device only when there is one.
    if (token == kTokenPing) {
      Verbose("zyndcsSRV: received 'PING' command\n");
      status = kStatusOk;
    } else if (token == kTokenStatus) {
      Verbose("zyndcsSRV: received 'STATUS' command\n");
      status = kStatusUnavailable;
      int deviceStatus = 0;
      if (ifc != nullptr) {
        if (ifc->Status(&deviceStatus) == 0) {
          status = static_cast<uint32_t>(deviceStatus);
        } else {
          Verbose("zyndcsSRV: cannot read device status - %s\n", ifc->ErrMsg());
        }
      }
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
    // case so that the next request is read from the right place. Without
    // room for them the stream cannot be followed: the client is dropped
    // after the answer.
    std::vector<uint8_t> data;
    if (token == kTokenWrite && !Allocate(data, count)) {
      SetErr(kNoBuffer);
      PutLE32(reply.data(), kStatusNoMemory);
      TcpWrite(fd, reply.data(), reply.size());
      DropClient_(fd);
      return -6;
    }
    if (token == kTokenWrite) {
      if (TcpRead(fd, data.data(), data.size()) != 0) {
        DropClient_(fd);
        return -6;
      }
    }
    if (routeLength > kMaxHops) {
      // The route could not be built without reading past its 16 hops.
      Verbose("zyndcsSRV: binary request refused - route length %u (at most %u)\n", routeLength, kMaxHops);
      status = kStatusBadRequest;
    } else if (ifc == nullptr) {
      status = kStatusInvalidDevice;
    } else if (token == kTokenWrite || token == kTokenRead) {
      zynb_route_t route;
      route.n = static_cast<int>(routeLength);
      for (uint32_t i = 0; i < routeLength; ++i)
        route.hop[i] = static_cast<int>(word(kWordFirstHop + static_cast<int>(i)));
      try {
        status = Transfer(*this, *ifc, token == kTokenWrite, route, address, count, data);
        if (token == kTokenRead && status == kStatusOk) reply.insert(reply.end(), data.begin(), data.end());
      } catch (const std::bad_alloc&) {
        SetErr(kNoBuffer);
        status = kStatusNoMemory;
      }
    } else {
      status = kStatusBadRequest;  // neither a read nor a write
    }
  }

  PutLE32(reply.data(), status);
  if (TcpWrite(fd, reply.data(), reply.size()) != 0 || closeAfterReply) {
    DropClient_(fd);
    return -6;
  }
  return 0;
}
