// The data port of the simulated process: data clients (one thread each,
// at most -nclient of them) and the short query connections.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimErrStack.h"
#include "SimFaults.h"
#include "SimFrames.h"
#include "SimKeeper.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "zynpp/zynppWire.h"

namespace zynppsim {

class DataServer {
 public:
  // Frames are kept in `kept` (SimKeep.h): a queue dump's before it goes
  // out, another frame when its client acknowledges it with the keep flag;
  // one that cannot be kept is reported on `errStack`.
  DataServer(const Options& options, FrameSource& source, Faults& faults, Logger& log, KeptFrames& kept,
             ErrStack& errStack);
  ~DataServer();
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;

  bool Listen(int port, std::string& err);
  int Port() const { return port_; }
  int ListenFd() const { return listenFd_; }
  // The listening socket is readable (main thread): serve the new connection.
  void Accept();
  int Connected() const;
  // "<name> (pid=<id>)" of each connected data client, in slot order.
  std::vector<std::string> Descriptions() const;
  // Ends every connection and waits for their threads.
  void Shutdown();
  // An exposure begins (a start, a counter reset): the frames produced
  // after production number `seq` are its own (SimKeeper.h).
  void BeginExposure(std::uint64_t seq);

 private:
  struct Session {
    int fd = -1;
    int eventFd = -1;
    int slot = -1;
    int pid = 0;
    std::string name;  // the program name the client gave
    int mode = 1;
    std::atomic<bool> abortRequest{false};
    std::atomic<bool> kill{false};
    std::atomic<bool> done{false};
    std::thread thread;
    // The frames pushed last (at most as many as the client can hold
    // untaken), newest last: a frame the client acknowledges with the keep
    // flag is kept from here (KeepQuery), on the query's thread.
    std::mutex pushedMutex;
    std::deque<Frame> pushed;
  };

  void Serve(Session& s);
  void Converse(Session& s);
  // Sends frame `f` with header `h` and the pixels of `request`'s window
  // (`iov` is reused room); false when the link is to close. A dump sent
  // into its client's cancel (`withdrawn`) does not count as gone out for
  // the hold fault: the client drops it.
  bool Push(const Session& s, const Frame& f, const zynpp_header_t& h, const zynpp_request_t& request,
            std::vector<iovec>& iov, bool withdrawn = false);
  bool Query(std::uint32_t op, const std::vector<std::uint8_t>& payload, int fd);
  // Keeps the frame a client acknowledged with the keep flag, as the query
  // `r` names it (client pid, type, counter, setup id, window); the refusal
  // when no such frame was pushed to that client lately.
  zynpp::wire::Writer KeepQuery(zynpp::wire::Reader& r);
  bool Hello(Session& s, const std::vector<std::uint8_t>& payload);
  void Leave(Session& s);
  void Reap();

  const Options options_;
  FrameSource& source_;
  Faults& faults_;
  Logger& log_;
  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Session>> sessions_;
  std::vector<Session*> slots_;
  FrameKeeper keeper_;
};

}  // namespace zynppsim
