// zynppSim: a simulated acquisition process.
//
// It takes the acquisition-process command line, listens on its command,
// data and error-stack ports (127.0.0.1; port 0 = any free port), reports
// the ports to its launcher ("OK <cmd> <data> <err>" on $ZYNPP_READY_FD, or
// on standard output when started by hand), then serves one command link
// until that link closes or asks it to end. Frames are produced by the
// frame source and served to data clients on their own threads.
// docs/acquisition-protocol.md describes the protocol, the parameters, the
// frame types, the pixel pattern and the fault injection.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SimCommands.h"
#include "SimData.h"
#include "SimErrStack.h"
#include "SimFaults.h"
#include "SimFrames.h"
#include "SimKeep.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "SimParams.h"
#include "zynpp/zynppNet.h"

namespace {

std::array<int, 2> signalPipe{-1, -1};

void OnSignal(int) {
  const char c = 's';
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return -1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*v != '\0' && *end == '\0' && n >= 0 && n < 65536 * 16) ? static_cast<int>(n) : -1;
}

// Tells the launcher that the process is ready, or why it is not.
void Report(const std::string& line) {
  const int fd = EnvInt("ZYNPP_READY_FD");
  const std::string text = line + "\n";
  if (fd >= 0) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

int Refuse(const std::string& reason) {
  std::fprintf(stderr, "zynppSim: %s\n", reason.c_str());
  Report("ERR " + reason);
  return 2;
}

// Serves the command link, the listening sockets and the error stack until
// the command link ends or a signal arrives.
void MainLoop(int cmdListen, zynppsim::DataServer* data, zynppsim::ErrStack& errStack, zynppsim::Commands& commands,
              zynppsim::Faults& faults, zynppsim::Logger& log) {
  int cmdFd = -1;
  std::vector<std::uint8_t> payload;
  for (;;) {
    std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0},
                            {cmdListen, POLLIN, 0},
                            {errStack.ListenFd(), POLLIN, 0},
                            {errStack.WakeFd(), POLLIN, 0}};
    const std::size_t cmdAt = fds.size();
    const int polledCmd = cmdFd;
    if (cmdFd >= 0) fds.push_back({cmdFd, POLLIN, 0});
    const std::size_t dataAt = fds.size();
    if (data != nullptr) fds.push_back({data->ListenFd(), POLLIN, 0});
    const std::size_t errAt = fds.size();
    if (errStack.ClientFd() >= 0) fds.push_back({errStack.ClientFd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log.Line("poll failed - " + zynpp::net::ErrnoText(errno));
      break;
    }
    if (fds[0].revents != 0) {
      log.Line("ending on signal");
      break;
    }
    if (fds[1].revents != 0) {
      const int fd = ::accept4(cmdListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && cmdFd >= 0) {
        ::close(fd);  // one command link at a time
      } else if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        cmdFd = fd;
      }
    }
    if (fds[2].revents != 0) errStack.Accept();
    if (fds[3].revents != 0) errStack.Woken();
    if (data != nullptr && fds[dataAt].revents != 0) data->Accept();
    if (errAt < fds.size() && fds[errAt].revents != 0) errStack.Readable();
    if (polledCmd >= 0 && fds[cmdAt].revents != 0) {
      std::string err;
      const int timeout = zynpp::net::ReplyTimeoutMs();
      const zynpp::net::Rx rx = zynpp::net::RecvMessage(cmdFd, payload, -1, timeout, err);
      if (rx != zynpp::net::Rx::kOk) {
        log.Line(rx == zynpp::net::Rx::kClosed ? "command link closed - ending" : "command link: " + err + " - ending");
        break;
      }
      // Faults injected by this very request apply to the next one.
      const int stall = faults.TakeCommandStall();
      const bool close = faults.TakeCloseCommand();
      bool end = false;
      zynpp::wire::Writer reply = commands.Handle(payload, end);
      if (stall > 0) {
        // A signal ends the stall (and then the process).
        pollfd sig{signalPipe[0], POLLIN, 0};
        ::poll(&sig, 1, stall);
      }
      if (!zynpp::net::SendMessage(cmdFd, reply, err)) {
        log.Line("command link: " + err + " - ending");
        break;
      }
      if (close) {
        log.Line("closing the command link (injected) - ending");
        break;
      }
      if (end) break;
    }
  }
  if (cmdFd >= 0) ::close(cmdFd);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  if (::pipe2(signalPipe.data(), O_CLOEXEC) < 0) return Refuse("cannot create signal pipe");
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);

  zynppsim::Options options;
  std::string err;
  if (!zynppsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, err)) return Refuse(err);
  // Under the burst program's name the process takes its bursts as fast as
  // it can (DET.BURST.NUM frames per start, then it stops by itself).
  {
    const std::string self = argv[0] != nullptr ? argv[0] : "";
    if (self.substr(self.rfind('/') + 1) == "zynppBurst") options.simTime = 0;
  }
  // The server starts the process with its own options; the fine interval of
  // a benchmark reaches it through the environment.
  if (!zynppsim::FineIntervalFromEnv(std::getenv("ZYNPP_SIM_INTERVAL_US"), options, err)) return Refuse(err);

  std::vector<std::string> faultList;
  bool serveErrStack = true;
  if (const char* env = std::getenv("ZYNPP_SIM_FAULTS")) {
    for (const auto& instruction : zynppsim::Instructions(env)) {
      if (zynppsim::Words(instruction) == std::vector<std::string>{"errstack", "none"}) {
        serveErrStack = false;
      } else {
        faultList.push_back(instruction);
      }
    }
  }

  // The data directory the server keeps its files in: beneath it the local
  // data path is reached without a link, and without a path the frames go
  // into it.
  const char* dataDir = std::getenv("ZYNPP_DATA_DIR");
  zynppsim::KeptFrames kept(dataDir != nullptr ? dataDir : "");
  if (!options.localPath.empty() && !kept.SetPath(options.localPath, err)) return Refuse("option -lp: " + err);

  zynppsim::Logger log;
  log.Open(options.verbose, EnvInt("ZYNPP_LOG_PORT"));
  zynppsim::Params params(options);
  zynppsim::FrameSource source(options, params.InForce());
  zynppsim::Faults faults;
  zynppsim::ErrStack errStack(serveErrStack, "zynppSim");
  if (!errStack.Listen(options.errPort, err)) return Refuse("error-stack port: " + err);
  std::unique_ptr<zynppsim::DataServer> data;
  if (options.nClient > 0) {
    data = std::make_unique<zynppsim::DataServer>(options, source, faults, log, kept, errStack);
    if (!data->Listen(options.dataPort, err)) return Refuse("data port: " + err);
  }
  int cmdPort = 0;
  const int cmdListen = zynpp::net::ListenLocal(options.cmdPort, &cmdPort, err);
  if (cmdListen < 0) return Refuse("command port: " + err);

  zynppsim::Commands commands(
      zynppsim::Process{options, params, source, data.get(), errStack, faults, log, kept});
  for (const auto& instruction : faultList) {
    if (!commands.Inject(instruction, err)) {
      ::close(cmdListen);
      return Refuse("ZYNPP_SIM_FAULTS: " + err);
    }
  }

  const int dataPort = data ? data->Port() : 0;
  Report("OK " + std::to_string(cmdPort) + " " + std::to_string(dataPort) + " " + std::to_string(errStack.Port()));
  log.Line("ready: command port " + std::to_string(cmdPort) + ", data port " + std::to_string(dataPort) +
           ", error-stack port " + std::to_string(errStack.Port()) + ", frame " + std::to_string(options.nx) + " x " +
           std::to_string(options.ny) + " x " + std::to_string(options.nDet));

  MainLoop(cmdListen, data.get(), errStack, commands, faults, log);

  ::close(cmdListen);
  if (data) data->Shutdown();
  return 0;
}
