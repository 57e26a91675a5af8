// The driver-process interface: construction, the token exchange on the
// command socket, the token operations and the connection life cycle.
#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "zyn/dfe/zynbIFC_TCP.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"
#include "zynb/zynbWatchdog.h"

namespace {

// Null for a token without a name; SendToken_ then prints its number.
const char* TokenName(uint32_t token) {
  switch (token) {
    case zynbIFC_TCP::kTokExit: return "EXIT";
    case zynbIFC_TCP::kTokReset: return "RESET";
    case zynbIFC_TCP::kTokPing: return "PING";
    case zynbIFC_TCP::kTokConnect: return "CONNECT";
    case zynbIFC_TCP::kTokDisconnect: return "DISCONNECT";
    case zynbIFC_TCP::kTokTimeout: return "TIMEOUT";
    case zynbIFC_TCP::kTokSimulat: return "SIMULAT";
    case zynbIFC_TCP::kTokStopSim: return "STOPSIM";
    case zynbIFC_TCP::kTokStatus: return "STATUS";
    default: return nullptr;
  }
}

// Connects to "host,port" or "host:port", giving up after `timeoutS`
// seconds: a driver host that does not answer must not hold the server's
// main loop for the system's connect time-out of minutes. The descriptor,
// or -1 with the text.
int TcpConnect(std::string address, int timeoutS, std::string& error) {
  // The last separator counts, and it is rewritten in the by-value copy: "host,5000" becomes
  // "host:5000" for zynbTcpSplit.
  const size_t sep = address.find_last_of(",:");
  if (sep != std::string::npos) address[sep] = ':';
  std::string host;
  int port = 0;
  int fd = -1;
  if (zynbTcpSplit(address, host, port, error) != 0 || zynbTcpConnectTmo(host, port, timeoutS, fd, error) != 0) {
    return -1;
  }
  return fd;
}

// Exactly n bytes within `timeoutMs` per wait; 0, or -1 with the text.
int ReadFull(int fd, void* buffer, size_t n, int timeoutMs, std::string& error) {
  auto* p = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      error = "timeout reading from driver interface process";
      return -1;
    }
    // A failed poll skips the read and shares its error path, so errno still holds the reason from
    // poll. A read of 0 bytes is the peer's close and sets no errno, hence the separate text.
    const ssize_t r = ready < 0 ? -1 : read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = r == 0 ? "driver interface process closed the connection"
                     : zynbFmt("read error - %s", std::strerror(errno));
      return -1;
    }
    got += static_cast<size_t>(r);
  }
  return 0;
}

int WriteFull(int fd, const void* buffer, size_t n, std::string& error) {
  const auto* p = static_cast<const char*>(buffer);
  size_t put = 0;
  while (put < n) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the whole
    // server. A send may take only part of the data, so the loop goes on from `put`.
    const ssize_t w = send(fd, p + put, n - put, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = zynbFmt("write error - %s", std::strerror(errno));
      return -1;
    }
    put += static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

zynbIFC_TCP::zynbIFC_TCP() { Init_(nullptr); }

zynbIFC_TCP::zynbIFC_TCP(const char* name) { Init_(name); }

void zynbIFC_TCP::Init_(const char* name) {
  Type("tcp");
  InProcess(0);
  if (name != nullptr && name[0] != '\0') {
    Name(name);
  } else {
    const char* host = std::getenv("HOSTNAME");
    Name(zynbFmt("%s,%s", host != nullptr ? host : "localhost", kProgram));
  }
  // Kept apart from Name(), which Open() and ExecServer() overwrite with the address in use;
  // ExecServer() starts from this copy.
  procConnection_ = Name();
}

zynbIFC_TCP::~zynbIFC_TCP() {
  Verbose("zynbIFC_TCP: terminating\n");
  // A process started here (host_ and pid_ set) is ended and reaped by KillServer(). One attached
  // by port number has no pid here, so it only gets the EXIT token, and only when no exchange is
  // left half done.
  if (attached_ != 0) {
    if (!host_.empty() && pid_ != 0) {
      KillServer();
    } else if (cmdFd_ >= 0 && transaction_ == 0) {
      SendToken_(kTokExit);
    }
  }
  Close();
}

// Returns -1 in each case, so that callers can return the call itself. The flags choose whether
// the error state is set and whether ErrState() is told.
int zynbIFC_TCP::Fail_(bool errState, bool report, const std::string& text) {
  if (errState) ErrorState(1);
  SetErr(text);
  if (report) ErrState(text.c_str(), 0, nullptr);
  return -1;
}

// A failed exchange: the stream may hold half an answer, so the transaction
// flag stays set and every later request is refused until Close/Open.
int zynbIFC_TCP::Transport_(const std::string& text) { return Fail_(true, true, text); }

// A transaction flag still set means that an earlier exchange never got its full answer, so the
// next bytes could belong to that one. SendToken_ passes false because TokenResult_ does the
// reporting; Status() has no such step and passes true.
int zynbIFC_TCP::CheckLink_(bool reportProtocol) {
  if (cmdFd_ < 0) return Fail_(false, false, "driver interface process not alive");
  if (transaction_ != 0) return Fail_(true, reportProtocol, "protocol error");
  return 0;
}

int zynbIFC_TCP::SendRequest_(const uint32_t* words, size_t n) {
  // The words go out little-endian whatever the host's byte order; the swap is done on a copy, so
  // the caller's words stay as they are.
  std::vector<uint32_t> wire(words, words + n);
  for (uint32_t& w : wire) w = htole32(w);
  std::string error;
  if (WriteFull(cmdFd_, wire.data(), wire.size() * 4, error) != 0) {
    SetErr(error);
    return -1;
  }
  return 0;
}

int zynbIFC_TCP::RecvWords_(uint32_t* words, size_t n) {
  std::string error;
  // The limit applies to each wait, not to the whole answer: a timeout of 5 allows 5000 ms between
  // pieces. Zero or less selects the default.
  const int waitMs = Timeout() > 0 ? Timeout() * 1000 : kDefaultTimeout * 1000;
  if (ReadFull(cmdFd_, words, n * 4, waitMs, error) != 0) {
    SetErr(error);
    return -1;
  }
  for (size_t i = 0; i < n; ++i) words[i] = le32toh(words[i]);
  return 0;
}

int zynbIFC_TCP::SendToken_(uint32_t token) { return SendToken_(token, nullptr, 0); }

// One exchange: a block of kRequestWords words, zero but for the token in word 1, then the
// payload, answered by a single result word. Returns 0, -4 when the result carries the error-state
// bit, or -1 for other failures.
int zynbIFC_TCP::SendToken_(uint32_t token, const uint32_t* payload, size_t size) {
  if (CheckLink_(false) != 0) return -1;
  if (VerboseLevel() >= 1) {
    const char* name = TokenName(token);
    if (name != nullptr) {
      Verbose("zynbIFC_TCP: sending '%s' command\n", name);
    } else {
      Verbose("zynbIFC_TCP: sending token %u\n", token);
    }
  }
  std::vector<uint32_t> request(kRequestWords, 0);
  request[1] = token;
  if (payload != nullptr && size >= 1) request.insert(request.end(), payload, payload + size);
  // Set before the first byte leaves and cleared only after the full answer, so a failure in
  // between blocks later requests.
  transaction_ = 1;
  uint32_t result = 0;
  if (SendRequest_(request.data(), request.size()) != 0 || RecvWords_(&result, 1) != 0) {
    ErrorState(1);
    return -1;
  }
  transaction_ = 0;
  if (result == 0) return 0;
  if (result == kResNoDevice) {
    SetErr(zynbFmt("unable to open device on %s", Host()));
  } else {
    SetErr(Result2Err(static_cast<int>(result)));
  }
  return (result & kResErrState) != 0 ? -4 : -1;
}

// Token operations report the error state for -4 or a failure that set it.
int zynbIFC_TCP::TokenResult_(int rc) {
  if (rc == 0) return 0;
  if (rc == -4 || ErrorState() != 0) {
    if (rc == -4) ErrorState(1);
    ErrState(ErrMsg(), 0, nullptr);
  }
  return -1;
}

int zynbIFC_TCP::Connect() {
  if (connected_ != 0) return 0;
  // Sent ahead of CONNECT, since a timeout set while no socket was open has only been stored
  // locally.
  if (Timeout(zynbIFC::Timeout()) != 0) return -1;
  if (TokenResult_(SendToken_(kTokConnect)) != 0) return -1;
  connected_ = 1;
  return 0;
}

// If the token fails, connected_ stays set, so a further call tries again.
int zynbIFC_TCP::Disconnect() {
  if (connected_ == 0) return 0;
  if (TokenResult_(SendToken_(kTokDisconnect)) != 0) return -1;
  connected_ = 0;
  return 0;
}

int zynbIFC_TCP::Reset() { return TokenResult_(SendToken_(kTokReset)); }

// With an open socket the driver process must accept the value before it is stored here; a refusal
// keeps the old default.
int zynbIFC_TCP::Timeout(int seconds) {
  Verbose("zynbIFC_TCP: setting timeout (%d seconds)\n", seconds);
  if (cmdFd_ >= 0) {
    const uint32_t word = static_cast<uint32_t>(seconds);
    if (TokenResult_(SendToken_(kTokTimeout, &word, 1)) != 0) return -1;
  }
  DefaultTimeout(seconds);
  return 0;
}

int zynbIFC_TCP::Sim(int mode) {
  int rc = 0;
  // Only an open connection can carry the token; asking Running without one
  // would stop a process that is merely not connected yet.
  if (cmdFd_ >= 0 && Running() != 0) rc = TokenResult_(SendToken_(mode != 0 ? kTokSimulat : kTokStopSim));
  // Stored even if the token failed or was not sent: CommandWords() adds "-sim" from it at the
  // next start.
  SimMode(mode);
  return rc;
}

// Does its own exchange because the answer is the status word itself; SendToken_ would take a
// nonzero one for an error code.
int zynbIFC_TCP::Status(int* word) {
  if (CheckLink_(true) != 0) return -1;
  Verbose("zynbIFC_TCP: sending 'STATUS' command\n");
  std::vector<uint32_t> request(kRequestWords, 0);
  request[1] = kTokStatus;
  transaction_ = 1;
  uint32_t status = 0;
  if (SendRequest_(request.data(), request.size()) != 0 || RecvWords_(&status, 1) != 0) {
    return Transport_(ErrText());
  }
  transaction_ = 0;
  if (word != nullptr) *word = static_cast<int>(status);
  return 0;
}

// More than a query: when the ping fails, a process started here is stopped. WdRemove_ must come
// first, as it needs the pid_ that StopProcess_ sets to 0.
int zynbIFC_TCP::Running() {
  if (cmdFd_ >= 0 && SendToken_(kTokPing) == 0) return 1;
  if (!host_.empty() && pid_ != 0) {
    WdRemove_();
    StopProcess_(SIGTERM);
  }
  return 0;
}

int zynbIFC_TCP::Open(const char* name) {
  ErrorState(0);
  transaction_ = 0;
  if (cmdFd_ >= 0) Close();
  const std::string address = name != nullptr ? std::string(name).substr(0, 127) : std::string();
  Name(address);
  Verbose("zynbIFC_TCP: establishing connection\n");
  std::string error;
  cmdFd_ = TcpConnect(address, Timeout(), error);
  if (cmdFd_ < 0) return SetErr(error);
  if (Running() == 0) {
    // Copied before Close() and set again after it, so the caller gets the reason of the failed
    // ping.
    const std::string text = ErrText();
    Close();
    return SetErr(text);
  }
  // Events are optional: if this second connection fails, evtFd_ stays negative and Open() still
  // succeeds.
  if (evtPort_ >= 1 && !host_.empty()) {
    evtFd_ = TcpConnect(zynbFmt("%s:%d", host_.c_str(), evtPort_), Timeout(), error);
    if (evtFd_ >= 0) Verbose("zynbIFC_TCP: events enabled\n");
  }
  return 0;
}

// Drops the sockets only. attached_, host_ and pid_ stay, so the process runs on and Open() can
// reach it again; a new socket starts a new stream, which is why the transaction flag may be
// cleared.
int zynbIFC_TCP::Close() {
  if (cmdFd_ >= 0) {
    Verbose("zynbIFC_TCP: closing connection\n");
    close(cmdFd_);
    cmdFd_ = -1;
  }
  if (evtFd_ >= 0) {
    close(evtFd_);
    evtFd_ = -1;
  }
  connected_ = 0;
  ErrorState(0);
  transaction_ = 0;
  return 0;
}

int zynbIFC_TCP::KillServer() {
  if (attached_ == 0) return 0;
  Verbose("zynbIFC_TCP: sending 'EXIT' command to driver interface process %d\n", Instance() + 1);
  int rc = 0;
  if (SendToken_(kTokExit) == 0) {
    WdRemove_();
    Close();
    // It ends by itself after answering; reap it (or stop it when it lingers).
    if (pid_ != 0 && !host_.empty()) StopProcess_(0);
  } else {
    // Also the path for a link with an unfinished exchange, where SendToken_ refuses to send; the
    // process then gets SIGTERM at once.
    Verbose("zynbIFC_TCP:: error sending EXIT command - %s\n", ErrMsg());
    Close();
    if (!host_.empty() && pid_ != 0) {
      Verbose("zynbIFC_TCP: killing driver interface process %d\n", Instance() + 1);
      WdRemove_();
      StopProcess_(SIGTERM);
    }
  }
  pid_ = 0;
  attached_ = 0;
  return rc;
}

void zynbIFC_TCP::WdRemove_() {
  if (!host_.empty() && pid_ != 0 && watchdog != nullptr) watchdog->RemoveProc(host_, pid_);
}
