// Test kit for the acquisition-process interface: a zynppSim started
// through the interface, a data client, and the expected pixels of the
// simulator's pattern.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynpp/zynppPattern.h"
#include "zynbScopedEnv.h"

namespace zynpptest {

inline std::string SimPath() { return std::string(ZYN_BIN_DIR) + "/zynppSim"; }

// Sets an environment variable for the life of the object.
using ScopedEnv = zynbScopedEnv;

// A zynppSim launched with `options` (appended to the base command line) and
// the fault instructions `faults` in its environment; ended when destroyed.
class SimProcess {
 public:
  explicit SimProcess(const std::string& options = "-st 0", const std::string& faults = "", int logPort = 0) {
    zynppDataInit();
    ScopedEnv env("ZYNPP_SIM_FAULTS", faults);
    const std::string cmd = SimPath() + " -i -nclient 2 -cmdport 0 -dataport 0 -errport 0 " + options;
    rc = zynppComExec(&cmd_, "localhost,0", cmd.c_str(), 0, logPort, &pid_, &port_, text);
    if (rc == 0) {
      zynppGetDataPort(cmd_, &dataPort_, text);
      zynppGetErrPort(cmd_, &errPort_, text);
    }
  }
  ~SimProcess() {
    std::string t;
    if (cmd_ >= 0) {
      zynppAbort(cmd_, t);
    } else if (pid_ > 0) {
      zynppComKill("localhost", pid_, t);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int Cmd() const { return cmd_; }
  int Pid() const { return pid_; }
  int CmdPort() const { return port_; }
  int DataPort() const { return dataPort_; }
  int ErrPort() const { return errPort_; }
  std::string Address() const { return "localhost," + std::to_string(dataPort_); }
  // The command link is gone (closed or aborted by the test).
  void Forget() { cmd_ = -1; }

  int rc = -99;
  std::string text;

 private:
  int cmd_ = -1;
  int pid_ = 0;
  int port_ = 0;
  int dataPort_ = 0;
  int errPort_ = 0;
};

// One data client of a SimProcess.
class DataClient {
 public:
  explicit DataClient(const std::string& address, int mode = 1) {
    rc = zynppDataConnect(address.c_str(), &fd, mode, static_cast<int>(::getpid()), text);
  }
  ~DataClient() {
    if (fd >= 0) zynppDataDisconnect(fd);
  }
  DataClient(const DataClient&) = delete;
  DataClient& operator=(const DataClient&) = delete;

  // Requests a frame of `types` and reads the reply header. A reply that
  // does not come within 10 s fails the call instead of hanging the test.
  int Next(zynpp_header_t& header, std::uint32_t types = 0xFFFFFFFFu) {
    zynpp_request_t request;
    request.types = types;
    const int r = zynppSendDataRequest(fd, request, text);
    if (r != 0) return r;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) {
      text = "no reply within 10 s";
      return -99;
    }
    return zynppWaitDataReply(fd, &header, text);
  }

  int fd = -1;
  int rc = -99;
  std::string text;
};

// Whether `fd` has bytes (or an end of file) to read right now.
inline bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// One record of a process's error stack.
struct Record {
  std::int32_t code = 0;
  std::string source;
  std::string message;
};

// Reads one 388-byte error-stack record (host order), failing the test on
// a short read.
inline Record ReadRecord(int fd) {
  std::array<char, 388> raw{};
  std::string err;
  Record r;
  EXPECT_EQ(zynpp::net::RecvAll(fd, raw.data(), raw.size(), 5000, err), zynpp::net::Rx::kOk) << err;
  std::memcpy(&r.code, raw.data(), 4);
  r.source = std::string(raw.data() + 4, ::strnlen(raw.data() + 4, 128));
  r.message = std::string(raw.data() + 132, ::strnlen(raw.data() + 132, 256));
  return r;
}

// Reads one int32 (the error stack's greeting).
inline std::int32_t ReadInt(int fd) {
  std::int32_t v = -99;
  std::string err;
  EXPECT_EQ(zynpp::net::RecvAll(fd, &v, sizeof v, 5000, err), zynpp::net::Rx::kOk) << err;
  return v;
}

// Acknowledges the error-stack record read last.
inline void Ack(int fd) {
  const std::int32_t zero = 0;
  std::string err;
  ASSERT_TRUE(zynpp::net::SendAll(fd, &zero, sizeof zero, err)) << err;
}

// Waits until `fd` is readable, at most 30 seconds: a guard against a
// hang, long enough for a simulator process of a sanitizer build on a
// machine busy with the rest of the suite (five seconds were not).
inline bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30000) == 1;
}

// The bytes the simulator sends for the pixels of frame `counter` (width
// `frameWidth`) in columns [col0, col0 + cols) of the given frame rows
// (0-based), in data type `dataType`.
inline std::vector<std::uint8_t> ExpectedPixels(std::int32_t dataType, std::uint32_t counter, int frameWidth, int col0,
                                                int cols, const std::vector<int>& rows) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  for (const int row : rows) {
    for (int c = col0; c < col0 + cols; ++c) {
      const std::uint32_t v = zynppPixelValue(counter, c + 1, row + 1, frameWidth);
      if (dataType == ZYNPP_TYPE_FLOAT) {
        const float f = static_cast<float>(v);
        put(&f, sizeof f);
      } else if (dataType == ZYNPP_TYPE_INT32) {
        const auto i = static_cast<std::int32_t>(v);
        put(&i, sizeof i);
      } else {
        const auto s = static_cast<std::uint16_t>(v);
        put(&s, sizeof s);
      }
    }
  }
  return out;
}

// Rows first .. first + count - 1.
inline std::vector<int> Rows(int first, int count) {
  std::vector<int> rows;
  for (int r = first; r < first + count; ++r) rows.push_back(r);
  return rows;
}

// Compares received pixels with the expected ones and names the first
// differing byte.
inline ::testing::AssertionResult SamePixels(const std::vector<std::uint8_t>& expected, const void* got,
                                             std::size_t size) {
  if (size != expected.size()) {
    return ::testing::AssertionFailure() << "received " << size << " bytes, expected " << expected.size();
  }
  const auto* g = static_cast<const std::uint8_t*>(got);
  for (std::size_t i = 0; i < size; ++i) {
    if (g[i] != expected[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " is " << int(g[i]) << ", expected " << int(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zynpptest
