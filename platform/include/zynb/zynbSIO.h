// The socket server: command ports, the event port, one main loop over poll
// for ports, clients, attached descriptors, standard input and a timer.
// The clients sit in an epoll set that the loop's poll watches as one
// descriptor (zynbSioLoop.cpp), so that a connection costs the loop the
// same whether 10 or 10,000 others are held: it is looked at only when
// its socket or its state changed.
//
// Wire protocols of a command port (see docs/protocols.md):
//  - 1 "bin": 80-byte requests of twenty little-endian 32-bit words, followed
//    for a write (token 0) by `count` data words; replies are raw words.
//  - 2 "ascii": a request is the bytes up to LF or NUL (a CR before the LF is
//    dropped), at most 4095 bytes. A reply is a header line of one flag
//    character ('+' success, '-' failure), the decimal byte count and LF, then
//    exactly that many bytes of text.
//  - 3 "ascii0": requests as for ascii; a reply is the flag character, the
//    text and one NUL byte.
// An ascii request longer than 4095 bytes is answered by the socket server
// itself with a failure reply and the rest of that line is discarded.
//
// Order of replies: a client reads its replies in the order of its
// requests. Each request handed to a protocol callback has an id
// (CurrentRequest). A request the server answers later is parked
// (ReplyLater) and answered by its id (TcpWriteAnswer) from wherever the
// answer comes; the client's next requests are read and run meanwhile, as
// they come, and only their replies wait: each goes out behind the parked
// reply. Standard input likewise: lines behind a parked one run at once,
// their replies are printed in the order of the lines:
//
//   ProtocolAscii(fd): read "wait", store CurrentRequest(fd) = 7 with fd
//                      in a wait table, ReplyLater(fd)
//   ProtocolAscii(fd): read "abort", run it; its "OK" is held behind 7
//   TcpWriteAnswer(fd, 7, "aborted", 1)   (any thread, under Lock())
//   the client reads "aborted", then "OK"
//
// Replies held behind a parked request count against the client's backlog
// (kCommandBacklog) as its unsent output does: above it, the client's next
// requests wait unrun until it drains. The clients are served in turn:
// one request of each client that has a complete one (and one line of
// standard input), then the next round, so that no client's queue holds
// the others; the loop polls without waiting while any is left, and its
// own work (the timer, attached descriptors, event lines) goes on between
// the rounds. The requests of a client whose stream ended still run in
// turn; its parked requests' answers are dropped.
//
// Event port: clients only listen; they receive text lines "name value\n".
// Each client has a bounded output queue; a client that falls more than
// kMaxEventBacklog bytes behind is disconnected. What is queued for event
// clients is gathered and sent together, once per pass of the main loop (one
// send per client, not one per line); a broadcast after a quiet spell, or
// one that finds lines waiting for kEventGatherMs, sends at once.
//
// Connections: command and event clients together take at most
// ClientBound() descriptors, the descriptor limit minus the reserve the
// server keeps for its own work (zynbFdLimit.h). A connection beyond it is
// accepted and closed at once, so that it leaves the listen queue and its
// client sees the end; a port whose accept finds no descriptor (the process
// or the system ran out) rests a moment instead of waking the loop at once
// again. Both are told by LogMsg: the first refusal with the count and the
// bound, then how many more, not a line per connection. A command
// connection beyond the bound that the server needs for its own work (a
// helper program of its own reporting back, AcceptBeyondBound) is taken
// all the same: the reserve has room for it.
//
// Threads: MainLoop runs on one thread and holds Lock() while it calls back
// into the server; another thread that wants to use the server takes Lock().
// StopServer() is safe inside a signal handler.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/types.h>
#include <time.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zynb/zynbReplyOrder.h"

enum : int {
  ZYNB_PROTO_DEFAULT = 0,  // the socket server's current protocol
  ZYNB_PROTO_BIN = 1,
  ZYNB_PROTO_ASCII = 2,
  ZYNB_PROTO_ASCII0 = 3,
};

class zynbSIO {
 public:
  static constexpr size_t kMaxRequest = 4096;           // ascii request incl. terminator
  static constexpr size_t kBinRequestSize = 80;         // binary request header
  static constexpr uint32_t kMaxBinWords = 8192;        // data words of one binary request
  static constexpr size_t kMaxEventBacklog = 8 << 20;   // bytes queued for one event client
  static constexpr size_t kCommandBacklog = 1 << 20;    // stop reading a client above this
  // Longest wait of event lines gathered for the end of a pass of the main
  // loop; a broadcast after a quiet spell this long goes out at once.
  static constexpr int kEventGatherMs = 2;
  static constexpr int kMaxPorts = 8;                   // command ports incl. the main one
  // A port whose accept found no descriptor is polled again after this
  // long: its listen queue stays readable, and polling it at once would
  // only spin.
  static constexpr int kAcceptRestMs = 100;
  // Ended clients released per pass of the main loop (the rest in the next
  // passes, which come without a wait).
  static constexpr size_t kEndedPerPass = 256;

  zynbSIO();
  virtual ~zynbSIO();
  zynbSIO(const zynbSIO&) = delete;
  zynbSIO& operator=(const zynbSIO&) = delete;

  // ---- overridable operations, in slot order ----
  virtual void SetSrvAborted(int flag);
  virtual int SrvAborted() const;
  // Output of the socket server's own diagnostics; the defaults print to
  // standard output by the socket server's levels (a message of level n
  // when n < level; the forms without level need level >= 1).
  virtual void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void Verbose(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A line of the socket server's own that goes to the log whatever the
  // levels (connections refused); the text has no line end. The default
  // prints it on standard output.
  virtual void LogMsg(const char* text);
  // Called for a request on a port of protocol bin / ascii or ascii0 (and
  // for standard input with fd == StdIn()). Results: 0 handled, -6 client
  // gone (the socket server closes it), -1 standard input failed (it stops
  // reading standard input). They are also called once when the client's
  // stream ended, so that the server can forget it: the read calls then fail.
  virtual int ProtocolBin(int fd);
  virtual int ProtocolAscii(int fd);
  virtual int Service(int, int);
  virtual int ServiceConnect(int, int);
  virtual void ProtocolErr(const char* text);
  virtual int RegisterService(int);
  virtual int UnregisterService(int);
  // A client connected to the event port.
  virtual int NewEventConnection(int fd);
  // An attached descriptor is readable (or hung up).
  virtual int FdCB(int fd);
  // Timer tick; -1 switches the timer off.
  virtual int TimerCB();
  // Called once when MainLoop starts, before the first poll.
  virtual int MainLoopInit();
  // A command connection `fd` came while the clients fill ClientBound():
  // true takes it all the same (a program of the server's own that reports
  // on it), false refuses it. The default takes none.
  virtual bool AcceptBeyondBound(int fd);

  // ---- ports ----
  int ProtocolType() const { return protocol_; }
  void ProtocolType(int code) { protocol_ = code; }
  // Opens the main command port (0: any free port) with ProtocolType() and
  // the event port: the next port number when the command port is fixed and
  // that one is free, else a port the system assigns. 0, or -1 with the text.
  int OpenServer(int port, int reserved);
  int SrvCmdPort() const { return cmdPort_; }
  int SrvEvtPort() const { return evtPort_; }
  int SrvOpened() const { return cmdListenFd_ >= 0; }
  // Closes both ports and every client.
  void CloseServer();
  // Extra command port (0: any free port; protocol 0: ProtocolType()).
  // Returns the listening descriptor, or -1 with the text.
  int OpenPort(int port, int protocol);
  int Fd2Port(int fd) const;
  // Stops listening on an extra port; its connected clients stay. 0 or -1.
  int ClosePort(int port);
  // The protocol of a connected command client, 0 when fd is none.
  int ClientProtocol(int fd) const;
  // Number of connected command and event clients.
  int NumClients() const;
  // How many may be connected at once: the descriptor limit when the ports
  // opened less the reserve for the server's own work (zynbFdClientBound).
  long ClientBound() const;
  // Serves an already connected stream descriptor (one end of a socket
  // pair) as a command client of `protocol`, as if it had been accepted on
  // a port of that protocol; the socket server owns and closes it. Lets a
  // test or fuzz harness drive the request framing without a network. 0, or
  // -1 with the text (negative descriptor, unknown protocol).
  int AdoptClient(int fd, int protocol);

  // ---- main loop ----
  // Serves until StopServer(); 0, or -1 with the text when polling failed.
  int MainLoop();
  // For a loop that takes MainLoop's place on its thread and serves no
  // client (the server's core shell on the terminal): waits until
  // descriptor `input` is readable (or hung up), at most `milliseconds`,
  // and meanwhile does the loop's own work - readable attached descriptors
  // go to FdCB, the timer runs when due, ended children are collected -
  // so that what the program waits for (an exposure's end, a device event)
  // is handled while the operator types. The caller holds Lock() once; it
  // is let go only during the wait, as MainLoop does. 1 input ready, 0 the
  // time is up or the server stops, -1 with the text when polling failed.
  int AwaitInput(int input, int milliseconds);
  void StopServer();                   // async-signal-safe
  bool Stopping() const { return stop_ != 0; }
  void TimerSet(int milliseconds);
  int TimerPeriod() const { return timerMs_; }
  void TimerOn();
  void TimerOff();
  bool TimerActive() const { return timerOn_; }
  // Adds a descriptor to the loop (0) / removes it (0). Attaching a negative
  // descriptor fails with -1.
  int FdAttach(int fd);
  int FdDetach(int fd);
  bool FdAttached(int fd) const { return attached_.count(fd) != 0; }

  // ---- standard input ----
  // Delivers standard-input lines to ProtocolAscii(StdIn()).
  void EnableStdIn();
  int StdIn() const { return 0; }
  // The next line from standard input (without its line end, at most 4095
  // bytes). 0, or -1 at the end of input or on a read error.
  int StdInReadLine(std::string& line);
  // Removes leading blanks and the line end with trailing blanks in place;
  // returns the new length.
  static size_t CleanupCmd(std::string& line);

  // ---- client i/o ----
  // The next ascii request of client fd. 0, or -1 when the client is gone.
  int TcpReadRequest(int fd, std::string& request);
  // Exactly n bytes from client fd (a binary request). 0, or -1.
  int TcpRead(int fd, void* buffer, size_t n);
  // Queues n bytes for client fd (or writes them to a descriptor that is no
  // client). 0, or -1 when the client is gone. To a command client the bytes
  // go out at once as far as its socket takes them; to an event client with
  // the lines gathered in this pass of the main loop, as strict UTF-8
  // (zynbUtf8Shown), as a broadcast goes.
  int TcpWrite(int fd, const void* buffer, size_t n);
  // Frames and queues a reply for command client fd by its protocol
  // (ok 1 success, 0 failure). A text reply goes out as zynbReplyShown
  // makes it: strict UTF-8, a refusal within zynbReply::kMaxRefusal bytes.
  // 0, or -1 when the client is gone.
  // The reply is the one of the request with the callback of fd; outside
  // that callback, of fd's oldest parked request (a server that parks one
  // request at a time need not name it). TcpWrite likewise.
  // To standard input (fd == StdIn(), while a line of it is with the
  // callback or parked) the reply is printed on standard output as its
  // line with a line end, in the order of the lines (without waiting for
  // the reader; a reader that went away ends the reading of standard
  // input, -1).
  int TcpWriteReply(int fd, std::string_view text, int ok);
  // The request a protocol callback has just taken from fd (a command
  // client, or standard input with fd == StdIn()) is answered later, by
  // TcpWriteAnswer with its id (CurrentRequest, taken before this call)
  // from any thread. Until then the client's next requests run as they
  // come, and their replies are held behind the parked one. A request whose
  // reply was queued already, within the callback, owes nothing. When the
  // client's stream ends, its requests still run in turn; then the last
  // callback (whose read fails) lets the server forget it, the answers of
  // its parked requests are dropped with the replies held behind them, and
  // it is closed. Standard input's end is told once no line of it awaits
  // its answer. 0, or -1 with the text when fd is neither or no request of
  // it is with a callback.
  int ReplyLater(int fd);
  // The id of the request that a protocol callback is serving for fd (a
  // command client, or StdIn()), 0 when none. Ids are never reused, not
  // even by a later client on the same descriptor.
  uint64_t CurrentRequest(int fd) const;
  // Frames (as TcpWriteReply) and queues the reply to request `request` of
  // command client fd (or of standard input): the answer of a parked
  // request, which goes out once every earlier request of the client has
  // its reply, followed by the replies held behind it. 0, or -1 with the
  // text when the client is gone or the request awaits no reply (answered
  // already, or its client went away).
  int TcpWriteAnswer(int fd, uint64_t request, std::string_view text, int ok);
  // Queues a text for every event client, behind what is queued already;
  // it is sent with the lines gathered in this pass of the main loop. The
  // text goes out as strict UTF-8 (zynbUtf8Shown), whatever a value in it
  // holds.
  // A client whose queue the text would take over kMaxEventBacklog bytes
  // (after its socket took what it could) is disconnected instead.
  void Broadcast(std::string_view text);
  int HaveEvtClient() const;

  // The answer to the starting process: an ascii reply frame on `fd` (its
  // text as zynbReplyShown makes it), then
  // fd is closed (unless it is 0..2) and set to -1, so that it is answered
  // once. Nothing when fd is negative.
  void ExecReply(int& fd, int ok, std::string_view text);

  // ---- processes ----
  // Starts `command` through /bin/sh in a process group of its own, on this
  // host when host is null, empty, "localhost" or this host's name, else
  // through the remote shell ("ssh" unless ExecShell set another).
  // Returns the process id, or -1 with the text. Started processes are
  // reaped by the main loop (zynbChildren.h: whoever wants to learn of the
  // end registers the process again with a report).
  int Exec(const char* host, const char* command, int flags = 0);
  // Starts `command` like Exec, in a terminal window of its own:
  // "xterm -geometry <geometry> -e <command>" (without -geometry when
  // geometry is null or empty). The process id (the terminal program's),
  // or -1 with the text. On this host the window runs the command through
  // /bin/sh behind its start shell (zynbTermWindowStartWords) and the start
  // is awaited: a window that cannot open (zynbTermWindowLack), or whose
  // terminal program ends or has not started the command within 10 s
  // (then ended and collected), is refused with "cannot start <command> in
  // a terminal window - <why>".
  int ExecXt(const char* host, const char* command, const char* geometry);
  // Terminates a process started with Exec (SIGTERM, then SIGKILL after
  // 2 seconds) and reaps it. 0, or -1 with the text.
  int Kill(const char* host, int pid);
  void RemoteShell(const std::string& shell) { remoteShell_ = shell; }

  // ---- locking, errors, levels, break ----
  void Lock() { loopLock_.lock(); }
  void Unlock() { loopLock_.unlock(); }
  const std::string& SioErrMsg() const { return errText_; }
  void SioVerboseLevel(int level) { sioVerbose_ = level; }
  void SioLogLevel(int level) { sioLog_ = level; }
  int SioVerboseLevel() const { return sioVerbose_; }
  int SioLogLevel() const { return sioLog_; }
  void SetBreak(int flag) { break_ = flag; }
  int Break() const { return break_; }

 protected:
  int SioError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  // A byte queue with cheap removal at the front: client input and output.
  class IoBuffer {
   public:
    size_t Size() const { return bytes_.size() - start_; }
    bool Empty() const { return Size() == 0; }
    const char* Data() const { return bytes_.data() + start_; }
    void Append(const void* data, size_t n);
    void Consume(size_t n);
    void Clear();
    // One read(2) of at most `size` bytes into `scratch`, those read
    // appended to the queue: the bytes read, 0 at the end of the stream, -1
    // on an error (errno kept). The read goes to the scratch space, not to
    // room made in the queue: room made ahead of the read would be filled
    // (and its pages touched) for every read, also one that finds nothing
    // or the end of the stream.
    ssize_t ReadFrom(int fd, char* scratch, size_t size);

   private:
    std::vector<char> bytes_;
    size_t start_ = 0;
  };

  struct Client {
    int fd = -1;
    uint64_t serial = 0;      // tells this client from a later one on the same fd
    int protocol = 0;         // ZYNB_PROTO_*; 0 for an event client
    bool event = false;
    bool eof = false;         // the peer's stream ended (or reading failed)
    bool broken = false;      // writing failed: nothing reaches the peer any more
    bool discarding = false;  // skipping the rest of an over-long ascii request
    bool finished = false;    // its stream ended and the server was told: only its replies still go out
    bool stalled = false;     // the callback left its request for later: not served again until more input
    // The loop's bookkeeping, so that each pass looks only at the clients
    // whose state changed: the events its epoll entry watches, and whether
    // it is listed among the changed ones, in the next round, among the
    // ended ones, among the event clients with output gathered.
    uint32_t armed = 0;
    bool touched = false;
    bool inRound = false;
    bool endListed = false;
    bool eventQueued = false;
    zynbReplyOrder order;     // its replies in request order, held behind parked requests
    uint64_t consumed = 0;    // input bytes taken so far (progress of the callbacks)
    IoBuffer in;
    IoBuffer out;
  };

  struct Listener {
    int fd = -1;
    int port = 0;
    int protocol = 0;
    bool event = false;
    bool extra = false;  // opened with OpenPort
    long long restUntilNs = 0;  // not polled before then: accept found no descriptor; 0 none
  };

  // What one entry of the poll set stands for: kClients is the epoll set
  // of the clients.
  struct PollSource {
    enum class Kind { kWake, kClients, kListener, kAttached, kStdIn } kind = Kind::kWake;
    int fd = -1;
  };

  // A client by descriptor and serial: an entry of a list stays valid only
  // for the client it was made for.
  using ClientRef = std::pair<int, uint64_t>;

  int protocol_ = ZYNB_PROTO_ASCII;
  int cmdListenFd_ = -1;
  int evtListenFd_ = -1;
  int cmdPort_ = 0;
  int evtPort_ = 0;
  std::vector<Listener> listeners_;  // main, event and extra ports
  std::map<int, std::unique_ptr<Client>> clients_;
  std::set<int> eventClients_;       // the descriptors of the event clients
  std::unique_ptr<char[]> readScratch_;  // where client input is read to, made once
  int clientSet_ = -1;               // the epoll set of the clients
  std::vector<epoll_event> ready_;   // what one wait on clientSet_ reports
  std::vector<ClientRef> touched_;   // clients whose state changed since the loop last looked
  std::vector<ClientRef> runnable_;  // clients with a request that may run in the next round
  std::vector<ClientRef> ended_;     // clients whose stream ended or broke, not yet finished
  std::vector<ClientRef> eventOut_;  // event clients with lines gathered since the last send
  uint64_t nextSerial_ = 1;
  std::set<int> attached_;
  bool stdinEnabled_ = false;
  bool stdinEof_ = false;
  bool stdinDiscarding_ = false;   // skipping the rest of an over-long line
  std::string stdinPartial_;       // the line being received
  std::deque<std::string> stdinLines_;  // complete lines not yet taken
  size_t stdinTaken_ = 0;          // lines taken so far (progress of the callback)
  bool stdinStalled_ = false;      // the callback left its line for later: not served again until more input
  zynbReplyOrder stdinOrder_;      // the replies to its lines in order, held behind parked lines
  uint64_t nextRequest_ = 1;       // the id of the next request handed to a callback
  int timerMs_ = 1000;
  bool timerOn_ = false;
  uint64_t timerArmings_ = 0;      // counts TimerOn calls, so a tick can tell a re-arm
  long long timerDueNs_ = 0;      // monotonic time of the next tick
  volatile sig_atomic_t stop_ = 0;
  int wakePipe_[2] = {-1, -1};
  mutable std::recursive_mutex loopLock_;
  std::thread::id loopThread_{};
  std::string errText_;
  int sioVerbose_ = 0;
  int sioLog_ = 0;
  volatile sig_atomic_t break_ = 0;
  int aborted_ = 0;
  std::string remoteShell_ = "ssh";
  long long lastBroadcastNs_ = 0;    // monotonic time of the last broadcast that queued lines
  // Connections: the bound and the limit it came from (when the last port
  // opened), and the refusals not yet told (the first of a spell is told at
  // once, the rest counted and told now and then and when a connection is
  // taken again).
  long fdLimit_ = 0;
  long clientBound_ = 0;
  bool refusing_ = false;
  unsigned long long refusedUntold_ = 0;
  long long refusalToldNs_ = 0;
  bool acceptStarved_ = false;  // accept found no descriptor, told once until one is taken
  long long gatheredSinceNs_ = -1;   // when the lines waiting for the loop began to wait; -1 none

  static void EnsureStdFds_();
  static long long NowNs_();
  static std::string ErrnoText_(int error);
  int Listen_(int port, int& boundPort, std::string& error);
  void AddListener_(int fd, int port, int protocol, bool event, bool extra);
  void CloseListener_(int fd);
  void Accept_(int listenFd);
  // A connection beyond the bound: closed, and the refusal told or counted.
  void Refuse_(int fd, int port);
  // A connection was taken: the end of a spell of refusals (or of accepts
  // without a descriptor) is told.
  void AcceptedAgain_();
  // The time in milliseconds until the first resting port is to be polled
  // again; -1 when none rests.
  int AcceptRestMs_() const;
  void Wake_();
  // A process started: registered for reaping, logged; returns `pid`.
  int Started_(int pid, const std::string& line);

  Client* FindClient_(int fd) const;
  Client* FindClient_(int fd, uint64_t serial) const;
  // The epoll set of the clients, made once; false with the text when it
  // cannot be.
  bool ClientSet_();
  // A new client of descriptor fd taken into the loop: the client, or
  // nullptr with the text (fd is left open).
  Client* AddClient_(int fd, int protocol, bool event);
  // The events the client's epoll entry is to watch by its state.
  static uint32_t WantedEvents_(const Client& client);
  // Marks the client's state as changed: the loop looks at it again
  // before it waits (Settle_). Every change that can alter the events it
  // waits for, whether a request of it may run or whether it ended goes
  // through here.
  void Touch_(Client& client);
  // The clients touched since the last look: their epoll entries brought
  // up to date, those with a request that may run listed for the next
  // round, those that ended listed for FinishEndedClients_.
  void Settle_();
  // The clients the epoll set reports ready, at most a batch of them.
  void ServeReadyClients_();
  void ServeClient_(int fd, uint64_t serial, uint32_t events);
  bool ReadInput_(Client& client);
  // Refuses an over-long ascii request at the front of the input and drops
  // it (also what comes of its rest); true when one was refused.
  bool SkipOverlong_(Client& client);
  bool RequestComplete_(const Client& client) const;
  // Whether a request of the client is there to run, and whether it may
  // run now (not stalled, its replies within the backlog).
  bool HasRequest_(const Client& client) const;
  bool Runnable_(const Client& client) const;
  // One request of the client, when it may run one.
  void ServeOne_(int fd, uint64_t serial);
  // Queues reply bytes of `request` (0: as TcpWrite) for command client
  // `client`: 0, or -1 with the text.
  int QueueReply_(Client& client, uint64_t request, const void* buffer, size_t n);
  // The reply frame of `text` by the client's protocol.
  static std::string Frame_(int protocol, std::string_view text, int ok);
  void CloseClient_(int fd);
  bool Flush_(Client& client);
  // Lines were queued for event client `client`: it is sent to with the
  // others at the end of the pass.
  void EventQueued_(Client& client);
  // After lines were queued for event clients: sends them now after a quiet
  // spell or when they have waited long enough, else leaves them to the loop.
  void EventsGathered_();
  // One send per event client with queued output; the main loop calls it
  // before it waits. Clients whose peer is gone are closed.
  void FlushEventClients_();
  // Clients whose stream ended and have nothing left to run: the server is
  // told, and they are closed once their replies went out.
  void FinishEndedClients_();
  // One round: one request of each command client that may run one, and
  // one line of standard input.
  void ServeRound_();
  // Whether a client or standard input has a request that may run now, or
  // ended clients wait for their release: the loop then polls without
  // waiting.
  bool RoundPending_();
  int StdInReply_(uint64_t request, std::string_view text, int ok);
  int WaitReadable_(int fd, long long deadlineNs);
  int WriteBlocking_(int fd, const void* buffer, size_t n);
  int ReadBlocking_(int fd, void* buffer, size_t n);

  void BuildPollSet_(std::vector<pollfd>& fds, std::vector<PollSource>& sources);
  void Dispatch_(const std::vector<pollfd>& fds, const std::vector<PollSource>& sources);
  // An attached descriptor the poll found ready: FdCB, or detached when it
  // is not open (POLLNVAL).
  void ServeAttached_(int fd, short revents);
  // The wake-up pipe, made once; false with the text when it cannot be.
  bool WakePipe_();
  int TimerTimeout_();
  void RunTimer_();
  void ServeStdIn_();
  bool ReadStdIn_();
  void TakeStdInBytes_(const char* data, size_t n);
  bool StdInRunnable_() const;
  // Standard input ended, and none of its lines awaits an answer.
  bool StdInEndDue_() const;
  // One line of standard input, when one may run; the end of standard
  // input told once no line awaits its answer.
  void ServeStdInLine_();
  void ReapChildren_();
};
