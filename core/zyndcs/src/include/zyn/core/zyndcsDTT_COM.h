// The link of an acquisition proxy to its data-transfer program
// "zyndcsDtt": a program on the server's host that stands between the
// acquisition process's data port and the server. The proxy starts it with
// the process's host and data port, reads the two ports it listens on (a
// command port and a data port, printed as "%10d %10d"), connects one
// descriptor to each, and from then on the server's data link runs through
// the program: the proxy's data client reads its frames from the data
// descriptor, and the program passes frames on only while it transfers.
//
// Command protocol on the command descriptor, every value a 32-bit integer
// in big-endian order (swapped on a little-endian host, `swap`):
//
//   4  start transferring frames to the server
//   6  stop the current exposure
//   7  stop transferring frames
//   8  end the program
//
// Each command is answered by a status: 0 done; any other value is followed
// by a 256-byte text (NUL-terminated), which becomes ErrText().
//
// Results: 0, or -1 with the reason in ErrText(). A failed write or read
// closes the command descriptor; a command on a closed descriptor fails
// with "connection closed".
//
// The program is a child of the server: registered with the process's
// child registry (zynbChildren.h) while it runs, so the main loop collects
// it should it end unasked (OnEnd tells the owner), and taken back before
// Close() ends it and waits for it. Nothing of it is left running after
// Close(): a program that does not end by itself once told (command 8) is
// killed.
//
// Threads: main-loop thread only. Mode() is read by the receiver threads,
// which the proxy starts only after it has been set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class zyndcsDTT_COM {
 public:
  static constexpr const char* kProgram = "zyndcsDtt";
  enum : int32_t {
    kCmdTransferOn = 4,
    kCmdStopExposure = 6,
    kCmdTransferOff = 7,
    kCmdEnd = 8,
  };
  static constexpr size_t kTextSize = 256;   // error text of a reply
  static constexpr size_t kMaxHost = 63;
  // Longest wait for the program's ports, and for the reply to a command
  // (the socket's receive time-out).
  static constexpr int kPortsTimeoutMs = 10000;
  static constexpr int kReplyTimeoutS = 10;
  // After "end" the program has this long to go before it is killed; a
  // kill sends SIGTERM and SIGKILL after as long again.
  static constexpr long long kEndGraceUs = 2000000;

  zyndcsDTT_COM();
  // Close().
  ~zyndcsDTT_COM();
  zyndcsDTT_COM(const zyndcsDTT_COM&) = delete;
  zyndcsDTT_COM& operator=(const zyndcsDTT_COM&) = delete;

  // Transfer-program mode: the proxy's data path runs through the program.
  // Off after construction; the proxy sets it at every launch from its
  // setting and clears it when the process goes.
  int Mode() const { return mode_; }
  void Mode(int on) { mode_ = on != 0 ? 1 : 0; }

  // The words the program is started with: "zyndcsDtt -host <procHost>
  // -port <port>", in a terminal window (xterm set) followed by
  // "-verbose <n>" when the verbose level is above 0 and "-log <n>" when the
  // log level is; otherwise by "-log <n>" alone when the log level is.
  std::vector<std::string> Words() const;
  // The same as one line, as the log shows it.
  std::string CommandLine() const;

  // Starts the program on this host, `serverHost` (the program of that
  // name on PATH, else in the bin directory beside the server's
  // libraries), reads its ports within portsTimeoutMs, connects the
  // command descriptor and the data descriptor (a data link of the
  // acquisition-process interface in `linkMode`, for client `clientPid`),
  // registers the program as a child and takes `serverHost` as its host.
  // 0 on success. On failure the program is ended and collected, pid is 0,
  // both descriptors -1, and the text names the program; the result is
  // kWindowFailed when the terminal program of its window failed before
  // the program started (the text names the terminal program; the window's
  // start counts into portsTimeoutMs), else -1.
  static constexpr int kWindowFailed = -2;
  int Launch(const std::string& serverHost, int linkMode, int clientPid);

  // Writes command `cmd`; "connection closed" without a command descriptor.
  int Send(int32_t cmd);
  // Reads the reply to the last command: 0 for status 0, -1 otherwise (the
  // program's text, or the reason the read failed; a failed read closes the
  // command descriptor).
  int RecvReply_();
  // Send and RecvReply_.
  int Command(int32_t cmd);
  // The status of the last reply read (0 before any).
  int32_t LastStatus() const { return lastStatus_; }

  // Takes the program down: closes the data descriptor, tells it to end
  // (command 8) when the command descriptor is open and closes that; a
  // program that answered 0 is given kEndGraceUs to end, any other is
  // killed; either way it is collected and pid becomes 0. Transferring()
  // becomes false. 0 when nothing ran or the program took the end; -1 with
  // the reason when it refused it or could not be told.
  int Close();

  // Whether the program was told to transfer (4) and not told to stop (7).
  bool Transferring() const { return transferring_; }
  void Transferring(bool on) { transferring_ = on; }

  // Called on the main-loop thread when the program ends unasked (its id
  // and how it ended, "killed by signal 9"); pid is already 0 then.
  std::function<void(int pid, const std::string& how)> OnEnd;

  const std::string& ErrText() const { return errText_; }
  void SetErr(const std::string& text);

  // ---- fields
  std::string host;        // host the program runs on (the server's host once launched)
  int pid = 0;             // the program's process id (0 = none)
  int cmdFd = -1;          // command descriptor
  int dataFd = -1;         // data descriptor (a data link of the interface)
  int swap = 0;            // 1: values are byte-swapped on the wire
  std::string procHost;    // host of the acquisition process
  int port = 0;            // data port of the acquisition process
  int verbose = 0;         // levels handed to the program
  int log = 0;
  int xterm = 0;           // start it in a terminal window
  int cmdPort = 0;         // the ports the program printed
  int dataPort = 0;
  int portsTimeoutMs = kPortsTimeoutMs;  // longest wait for the ports (tests shorten it)

 private:
  // Ends and collects the program: SIGTERM to its group, SIGKILL after the
  // grace time.
  void Kill_();
  // Waits up to `us` microseconds for the program to end; true when it did
  // (it is collected then).
  bool WaitGone_(long long us);
  void CloseCmd_();
  void Ended_(int child, int status);

  int mode_ = 0;
  bool transferring_ = false;
  int32_t lastStatus_ = 0;
  std::string errText_;
};
