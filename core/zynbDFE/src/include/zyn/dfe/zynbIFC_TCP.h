// The driver-process interface: the link device is served by a separate
// driver interface process (zynbSock2Drv, possibly on another host). This
// class starts that process or attaches to a running one, connects to its
// command port (and its event port when it has one) and forwards every
// interface operation as an 80-byte token request of twenty little-endian
// 32-bit words, answered by a 32-bit result word (docs/protocols.md).
//
// Results: 0 success, -1 failure with the text in ErrMsg(); a failure that is
// also an error state (transport failures, broken-off exchanges, result words
// with bit 8) is reported to the listener.
//
// Process start: the program and every configured word reach the process as
// separate arguments (no shell on this host; on another host each word is
// quoted for the remote shell). The process announces "<command port> <event
// port>" as its first line of output; the wait for that line is bounded.
//
// Threads: none of its own; the server serialises calls on one interface and
// runs HandleFdEvt on its own thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"

class zynbIFC_TCP : public zynbIFC {
 public:
  // Tokens of a request (word 1).
  static constexpr uint32_t kTokWrite = 0;
  static constexpr uint32_t kTokRead = 1;
  static constexpr uint32_t kTokEvent = 2;
  static constexpr uint32_t kTokExit = 16;
  static constexpr uint32_t kTokReset = 32;
  static constexpr uint32_t kTokPing = 64;
  static constexpr uint32_t kTokConnect = 128;
  static constexpr uint32_t kTokDisconnect = 256;
  static constexpr uint32_t kTokTimeout = 512;
  static constexpr uint32_t kTokSimulat = 1024;
  static constexpr uint32_t kTokStopSim = 2048;
  static constexpr uint32_t kTokStatus = 4096;

  static constexpr size_t kRequestWords = 20;
  static constexpr size_t kRequestBytes = kRequestWords * 4;
  // Result word of a device that could not be opened; bit 8 marks an error
  // state.
  static constexpr uint32_t kResNoDevice = 1024;
  static constexpr uint32_t kResErrState = 0x100;
  static constexpr const char* kProgram = "zynbSock2Drv";
  static constexpr const char* kXtermGeometry = "75x15+0+0";
  // Longest wait for the started process's port announcement.
  static constexpr int kStartWaitMs = 20000;
  static constexpr size_t kMaxAnnounce = 255;  // bytes of that line

  // Name "$HOSTNAME,zynbSock2Drv" ("localhost,zynbSock2Drv" without
  // HOSTNAME); a non-empty `name` replaces it. Type "tcp", not in process.
  zynbIFC_TCP();
  explicit zynbIFC_TCP(const char* name);
  // Stops a process it started (KillServer) or sends EXIT to an attached
  // one, then closes.
  ~zynbIFC_TCP() override;

  using zynbIFC::Event;
  using zynbIFC::Open;
  using zynbIFC::ReadAddr;
  using zynbIFC::Timeout;
  using zynbIFC::WriteAddr;

  // The event socket when open, else the command socket.
  int Fd() const override { return evtFd_ >= 0 ? evtFd_ : cmdFd_; }
  int Pid() const override { return pid_; }
  int Port() const override { return cmdPort_; }
  const char* Host() const override { return host_.c_str(); }
  // Sends SIMULAT/STOPSIM to a running process, then stores the mode (the
  // next start carries " -sim").
  int Sim(int mode) override;
  // Connects to "host,port" or "host:port" (at most 127 characters), checks
  // the process with PING, then opens the event socket when an event port is
  // known (a failure there leaves events off).
  int Open(const char* name) override;
  int Close() override;
  int Connect() override;     // TIMEOUT with the default, then CONNECT
  int Disconnect() override;  // DISCONNECT when connected
  int Reset() override;       // RESET
  int Timeout(int seconds) override;
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override;
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override;
  // A null event resets every event of the process; otherwise the event
  // header and its conditions are sent.
  int Event(zynbEVT* evt, int* status) override;
  int Status(int* word) override;
  // Starts the driver process or attaches by "host,port" (Interfaces of the
  // header comment). "invalid interface: %s", or the start's text.
  int ExecServer() override;
  // EXIT, else terminate the process; the process id and attached flag end 0.
  int KillServer() override;
  // PING; an unanswered process is withdrawn from the watchdog and stopped.
  int Running() override;
  int Connected() const override { return connected_; }
  // Reads one 8-byte notice from the event socket and passes it to the
  // listener's DeviceEvent; a closed socket is reported as an error state
  // "driver interface process %d <%s> has closed connection" and the process
  // is stopped and forgotten. Always 0.
  int HandleFdEvt() override;

  // ---- token exchange ----
  // One request without route; `payload` words follow it when size >= 1.
  // 0, -1 (failure), or -4 (the result word had bit 8 set).
  int SendToken_(uint32_t token);
  int SendToken_(uint32_t token, const uint32_t* payload, size_t size);
  void WdRemove_();

  // ---- state, for the server and tests ----
  int CmdFd() const { return cmdFd_; }
  int EvtFd() const { return evtFd_; }
  int EvtPort() const { return evtPort_; }
  int Attached() const { return attached_; }
  int InTransaction() const { return transaction_; }
  const std::string& ProcConnection() const { return procConnection_; }
  // The program words of a start (without the remote shell): program,
  // "-log N" or the terminal-window form with "-v N -log N", then the
  // argument text's words, "-sim", "-skip N", "-chain N", "-sidelink". The
  // window form where a verbose level above 0 and the display flag ask for
  // a window and one can open here (zynbTermWindowLack); where none can,
  // the start logs why and runs the plain form. A window of a start on this
  // host (`here`) tells its start (zynbTermWindowStartWords) and runs the
  // program found as without a window (zynbFindProgram); one on another
  // host cannot tell its start.
  std::vector<std::string> CommandWords(const std::string& program, bool here) const;
  // The words as one line for the log and the remote shell: each word
  // quoted when it holds anything but plain characters.
  static std::string JoinCommand(const std::vector<std::string>& words);
  // Bound of the wait for the port announcement (tests shorten it).
  void StartWait(int milliseconds) { startWaitMs_ = milliseconds; }

 private:
  // Whether the settings ask for a terminal window: a verbose level above 0
  // and the display flag.
  bool WindowAsked_() const { return VerboseLevel() > 0 && display != 0; }
  void Init_(const char* name);
  int Fail_(bool errState, bool report, const std::string& text);
  int Transport_(const std::string& text);
  int CheckLink_(bool reportProtocol);
  int TokenResult_(int rc);
  // One READ or WRITE exchange (`out` the words to write, `in` those read).
  int Xfer_(uint32_t token, const zynb_route_t& route, int addr, const int* out, int* in, int count, int* result);
  int SendRequest_(const uint32_t* words, size_t n);
  int RecvWords_(uint32_t* words, size_t n);
  // Starts `words` on `host` and reads the first line of its output within
  // the start wait; `windowed` names the program when the words open a
  // terminal window (empty: none), whose terminal program is named when it
  // fails before the program started.
  int StartProcess_(const std::string& host, const std::vector<std::string>& words, const std::string& windowed,
                    std::string& line);
  void StopProcess_(int signal);
  bool Local_(const std::string& host) const;

  int cmdFd_ = -1;
  int evtFd_ = -1;
  int transaction_ = 0;
  int pid_ = 0;
  int attached_ = 0;
  std::string host_;
  int cmdPort_ = 0;
  int evtPort_ = 0;
  int connected_ = 0;
  std::string procConnection_;
  int startWaitMs_ = kStartWaitMs;
};
