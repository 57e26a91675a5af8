// The error-stack link of an acquisition process: connecting at launch, and
// the main-loop handler that reads one record whenever the link is readable.
#include "zyndcsAcqErrStack.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppNet.h"

namespace {

constexpr size_t kSourceSize = 128;
constexpr size_t kMessageSize = 256;
constexpr size_t kRecordSize = 4 + kSourceSize + kMessageSize;  // 388 bytes
constexpr size_t kMaxStateText = 255;

}  // namespace

int zyndcsAcqErrStackOpen(const std::string& host, int port, int& fd, int32_t& greeting, std::string& err) {
  fd = -1;
  greeting = 0;
  const std::string address = zynbFmt("%s:%d", host.c_str(), port);
  // Processes run on the local host only, listening on the loopback address.
  if (!zynpp::net::IsLocalHost(host)) {
    err = "cannot connect to " + address + " - only the local host is served";
    return -1;
  }
  std::string why;
  const int link = zynpp::net::ConnectLocal(port, why);
  if (link < 0) {
    err = "cannot connect to " + address + " - " + why;
    return -1;
  }
  int32_t word = 0;
  if (zynpp::net::RecvAll(link, &word, sizeof word, zynpp::net::ReplyTimeoutMs(), why) != zynpp::net::Rx::kOk) {
    err = "no greeting on " + address + (why.empty() ? std::string(" - connection closed") : " - " + why);
    ::close(link);
    return -1;
  }
  greeting = word;
  if (greeting == 0) {
    ::close(link);
    return 0;
  }
  fd = link;
  return 0;
}

int zyndcsAcqErrStackRead(int fd, zyndcs_errrec_t& record) {
  if (fd < 0) return -1;
  std::array<unsigned char, kRecordSize> raw{};
  std::string why;
  if (zynpp::net::RecvAll(fd, raw.data(), raw.size(), zynpp::net::ReplyTimeoutMs(), why) != zynpp::net::Rx::kOk)
    return -1;
  std::memcpy(&record.code, raw.data(), sizeof record.code);
  record.source = zynbStrField(raw.data() + 4, kSourceSize);
  record.message = zynbStrField(raw.data() + 4 + kSourceSize, kMessageSize);
  const int32_t ack = 0;
  return zynpp::net::SendAll(fd, &ack, sizeof ack, why) ? 0 : -1;
}

// ---- the proxy's handler ----

int zyndcsACQ::HandleFdErrEvt() {
  ioError = 0;
  // Any record, a log message too, means the process is not well.
  NewStatus_(kFailure);
  zyndcs_errrec_t record;
  if (zyndcsAcqErrStackRead(fdErr, record) != 0) {
    if (fdErr >= 0) ::close(fdErr);
    fdErr = -1;
    errPort = 0;
    procReport_.Closed();
    return Fail_("zyndcsAcqProc", __LINE__, "error stack connection has been closed");
  }
  if (record.code != 0) {
    const std::string text = zynbStrCut(
        zynbFmt("[%s]: %s - %s", actualHost.c_str(), record.source.c_str(), record.message.c_str()), kMaxStateText);
    // Before the error state: a receiver waiting for the report ends its
    // exposure with it.
    procReport_.Post(text);
    const int code = record.code == -1 ? 1 : record.code == -2 ? 2 : record.code == -3 ? 3 : 0;
    ErrState(text.c_str(), code);
  } else {
    Log(0, "ACQ%d: %s\n", Instance() + 1, record.message.c_str());
  }
  return Success();
}
