// The gateway framework's application: it reads the frames that the
// detector server exports to shared memory and hands each one to a
// publisher.
//
// Life cycle: App(publisher) -> ParseArguments -> InstallSignalHandlers ->
// Initialize -> MainLoop -> destruction. The publisher stays the caller's.
//
// Options of the framework:
//   -shm <export name>   the server's shared-memory export to read (default "ZYN1")
//   -stream <name>       the display-data stream to publish (default "ds1")
//   -broker <address>    the display-data broker (default: the publisher's own)
//   -h, -help, -usage    ParseArguments returns -1 with an empty ErrMsg()
// Every other "-word value" pair is the program's and skipped. A program
// that names its own options (AddOption) has a word that neither it nor the
// framework knows refused: a mistyped option is named instead of leaving
// its setting at the default unseen.
//
// Frames: Initialize joins the export's registry as a reader (creating the
// registry when the server has not yet). MainLoop copies each published
// buffer into display buffer 0 in host byte order, calls the publisher's
// Configure(stream, nx, ny) on the first frame and whenever size or pixel
// type change, then Publish(IdxIn()). Without a publisher it reads and
// drops the frames. It returns 0 after SIGINT or SIGTERM (or Stop()).
#pragma once

#include <sys/select.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zyndtt/zyndttPUBLISH.h"
#include "zynb/zynbOBJ.h"

class zynbSHM;
// An entry of the detector server's display table; the framework has no
// such table and only passes the pointer on.
struct zyndcs_rtdacq_t;

// What the framework keeps for an application.
class zyndtt : public zynbOBJ {
 public:
  explicit zyndtt(zyndttPUBLISH* publisher);
  ~zyndtt() override;

  zyndttPUBLISH* Publisher() const { return publisher_; }
  const std::string& ExportName() const { return exportName_; }
  const std::string& StreamName() const { return streamName_; }
  const std::string& Broker() const { return broker_; }

  // 1 (default): the framework takes the publisher's Lock(i) before it
  // writes a frame into display buffer i; 0: the publisher does not use the
  // buffer protocol and the framework skips it.
  int lockBuffers = 1;

 protected:
  zyndttPUBLISH* publisher_;
  std::string program_ = "zyndtt";
  std::string exportName_ = "ZYN1";
  std::string streamName_ = "ds1";
  std::string broker_;
};

namespace zyn::gateway::base {

class App : public zyndtt {
 public:
  App();
  explicit App(zyndttPUBLISH* publisher);
  ~App() override;

  // Reads the framework's options. 0; -1 with ErrMsg() for a bad command
  // line, -1 with an empty ErrMsg() when usage was asked for.
  int ParseArguments(int argc, char** argv);
  // Prints the framework's usage (and lines added with AddUsage) for `program`.
  void PrintUsage(const char* program);
  // A line the program adds to the usage text.
  void AddUsage(const std::string& line) { usage_.push_back(line); }
  // An option of the program ("-word", followed by its value). Once any is
  // named, ParseArguments refuses a word that is neither the framework's
  // nor the program's: "unknown option \"<word>\"".
  void AddOption(const std::string& word) { options_.push_back(word); }

  // SIGINT and SIGTERM end MainLoop; SIGPIPE is ignored. 0.
  virtual int InstallSignalHandlers();
  // Joins the export's registry as a reader. 0, or -1 with ErrMsg().
  int Initialize();
  // Runs until a signal or Stop(): 0; -1 with ErrMsg() when the frame
  // source fails.
  int MainLoop();
  // Ends MainLoop from any thread or a signal handler.
  void Stop();

  // Hooks of the framework, in the order of its interface.
  virtual void Alarm(const char* text);          // an alarm text: logged
  virtual int MsgInit(int* fd);                  // message system: *fd to watch, -1 none
  virtual void MsgShutdown();
  virtual int MsgHandler(int fd);                // `fd` from MsgInit is readable
  virtual void Logger(const char* text);         // one log line: "<program>: <text>" on stdout
  virtual int Select(fd_set* readable, timeval* timeout);  // the main loop's wait
  virtual void DbAttrState(int state);           // attribute database: the values are kept
  virtual void DbAttrFrames(int frames);
  virtual void DbAttrConnected(int connected);
  virtual void DbAttrEnabled(int enabled);
  virtual void DbAttrInvert(int invert);
  virtual void DbAttrSelFrame(const char* frame);
  virtual void DbAttrWin(int x, int y, int nx, int ny);
  virtual int DbGetCfg(const char* name, zyndcs_rtdacq_t* entry);  // no table: -1

  // Values the attribute hooks keep.
  struct Attributes {
    int state = 0;
    int frames = 0;
    int connected = 0;
    int enabled = 1;
    int invert = 0;
    std::string selFrame;
    int win[4] = {0, 0, 0, 0};
  };
  const Attributes& Attr() const { return attr_; }
  // Frames read from the export (published or dropped); any thread.
  long FramesRead() const { return framesRead_.load(); }

 private:
  bool Known_(const std::string& word) const;  // an option of the framework or the program
  int TakeFrames_();
  void Deliver_(zyndttPUBLISH& publisher);
  int Reconfigure_(zyndttPUBLISH& publisher, int type);

  std::vector<std::string> usage_;
  std::vector<std::string> options_;  // the program's option words
  std::unique_ptr<zynbSHM> source_;
  int wakePipe_[2] = {-1, -1};
  int msgFd_ = -1;
  bool configured_ = false;
  int nx_ = 0;
  int ny_ = 0;
  int type_ = -1;
  std::string lastConfigureError_;
  std::atomic<long> framesRead_{0};
  Attributes attr_;
};

}  // namespace zyn::gateway::base
