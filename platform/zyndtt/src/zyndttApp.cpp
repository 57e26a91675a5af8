// The framework application: options, signals, registry, hooks.
#include "zyndtt/zyndttApp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "zynb/zynbSHM.h"

namespace {

// Where the signal handler wakes the main loop of the application that
// installed the handlers (-1: none).
std::atomic<int> signalWakeFd{-1};

// Runs in signal context, so it does no more than an atomic load and a write, both safe there. The
// byte makes the wake pipe readable, which ends the select in MainLoop.
void OnStopSignal(int) {
  const int fd = signalWakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

// An option of the framework itself (each takes a value).
bool FrameworkOption(const std::string& word) { return word == "-shm" || word == "-stream" || word == "-broker"; }

}  // namespace

zyndtt::zyndtt(zyndttPUBLISH* publisher) : publisher_(publisher) { ClassName("zyndtt"); }

zyndtt::~zyndtt() = default;

namespace zyn::gateway::base {

App::App() : App(nullptr) {}

App::App(zyndttPUBLISH* publisher) : zyndtt(publisher) {
  // Both ends are non-blocking: a write from the signal handler cannot hang on a full pipe, and
  // MainLoop can read until nothing is left. On failure both ends become -1, which Initialize
  // refuses.
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

App::~App() {
  int expected = wakePipe_[1];
  // Clears the handler's target only if it is still this object's pipe, so another App that
  // installed its handlers later keeps its own. This comes before the closes, or a signal could
  // write to a descriptor number already reused.
  signalWakeFd.compare_exchange_strong(expected, -1);
  source_.reset();
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
}

// Walks the line in option-value pairs and goes on after an error, keeping the first. With "-foo"
// missing from a non-empty options_, "-shm A -foo -stream B" notes "-foo", sees that "-stream" is
// known and does not swallow it as a value, still sets the stream to B, and returns Failure.
int App::ParseArguments(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    program_ = slash != nullptr ? slash + 1 : argv[0];
  }
  ClearErr();
  // The whole line is read; the first error is the one reported.
  std::string error;
  const auto note = [&error](const std::string& text) {
    if (error.empty()) error = text;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Returns before SetErr, so a help request leaves the error text cleared even when an earlier
    // word was already noted as wrong.
    if (word == "-h" || word == "-help" || word == "-usage") return Failure();
    if (word.size() < 2 || word[0] != '-') {
      note("invalid argument \"" + word + "\"");
      continue;
    }
    const bool ours = FrameworkOption(word);
    // With an empty options_ no word counts as unknown: each foreign option is then read as a pair
    // and its value passed over.
    if (!ours && !options_.empty() && !Known_(word)) {
      note("unknown option \"" + word + "\"");
      // Read as a pair, unless what follows is an option known here.
      if (i + 1 < argc && !Known_(argv[i + 1])) ++i;
      continue;
    }
    if (i + 1 >= argc) {
      // A program's own option may stand last without a value; ours may not.
      if (ours) note("option " + word + " needs a value");
      break;
    }
    // The next word is the value whatever it looks like: "-shm -stream" makes "-stream" the export
    // name.
    const std::string value = argv[++i];
    if (word == "-shm") {
      exportName_ = value;
    } else if (word == "-stream") {
      if (value.empty()) note("invalid stream name \"\"");
      else streamName_ = value;
    } else if (word == "-broker") {
      broker_ = value;
    }
  }
  if (error.empty()) return Success();
  SetErr(error);
  return Failure();
}

bool App::Known_(const std::string& word) const {
  return FrameworkOption(word) || std::find(options_.begin(), options_.end(), word) != options_.end();
}

void App::PrintUsage(const char* program) {
  std::printf("usage: %s [options]\n", program != nullptr ? program : program_.c_str());
  std::printf("  -shm <export name>   shared-memory export of the detector server to read (default ZYN1)\n");
  std::printf("  -stream <name>       display-data stream to publish on (default ds1)\n");
  std::printf("  -broker <address>    display-data broker (default: the publisher's)\n");
  for (const auto& line : usage_) std::printf("%s\n", line.c_str());
  std::printf("  -h                   print this text\n");
  std::fflush(stdout);
}

int App::InstallSignalHandlers() {
  // Set before the handlers are installed, so that the first signal already finds a pipe to write
  // to.
  signalWakeFd = wakePipe_[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a connection whose reader has gone returns an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

// Uses the same pipe as the signal handler. A byte written before MainLoop starts stays in the
// pipe, so the loop then ends on its first pass.
void App::Stop() {
  const char byte = 1;
  if (wakePipe_[1] >= 0) [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &byte, 1);
}

int App::Initialize() {
  if (wakePipe_[0] < 0) return ErrMsg("cannot create the wake-up pipe");
  // The old source goes first, and the new one is stored only once it is subscribed. After a
  // failed call source_ is therefore null and MainLoop refuses to run.
  source_.reset();
  auto source = std::make_unique<zynbSHM>(exportName_.c_str());
  if (!source->Ok()) return SetErr(source->ErrText());
  if (source->Subscribe() != 0) return ErrMsg("cannot read export %s - %s", exportName_.c_str(), source->ErrText().c_str());
  source_ = std::move(source);
  if (publisher_ != nullptr && !broker_.empty()) publisher_->BrokerAddress(broker_);
  // A message channel that cannot be opened is not fatal: -1 keeps it out of MainLoop's descriptor
  // set.
  if (MsgInit(&msgFd_) != 0) msgFd_ = -1;
  // Makes Deliver_ configure the publisher on the next frame, even when size and type match those
  // of an earlier run.
  configured_ = false;
  DbAttrConnected(1);
  const std::string what = publisher_ == nullptr
                               ? "no publisher: frames of export " + exportName_ + " are read and dropped"
                               : "publisher " + publisher_->Type() + " on stream " + streamName_ + ", frames of export " +
                                     exportName_;
  Logger(what.c_str());
  return Success();
}

void App::Alarm(const char* text) { Logger((std::string("alarm: ") + text).c_str()); }
// The default hook has no message channel: it reports success with descriptor -1, so MsgHandler is
// not called from MainLoop.
int App::MsgInit(int* fd) {
  if (fd != nullptr) *fd = -1;
  return 0;
}
void App::MsgShutdown() {}
int App::MsgHandler(int) { return 0; }

void App::Logger(const char* text) {
  std::printf("%s: %s\n", program_.c_str(), text);
  std::fflush(stdout);
}

// FD_SETSIZE covers every descriptor an fd_set can hold, so callers need not work out the highest
// one.
int App::Select(fd_set* readable, timeval* timeout) { return select(FD_SETSIZE, readable, nullptr, nullptr, timeout); }

void App::DbAttrState(int state) { attr_.state = state; }
void App::DbAttrFrames(int frames) { attr_.frames = frames; }
void App::DbAttrConnected(int connected) { attr_.connected = connected; }
void App::DbAttrEnabled(int enabled) { attr_.enabled = enabled; }
void App::DbAttrInvert(int invert) { attr_.invert = invert; }
void App::DbAttrSelFrame(const char* frame) { attr_.selFrame = frame != nullptr ? frame : ""; }
void App::DbAttrWin(int x, int y, int nx, int ny) {
  attr_.win[0] = x;
  attr_.win[1] = y;
  attr_.win[2] = nx;
  attr_.win[3] = ny;
}
int App::DbGetCfg(const char*, zyndcs_rtdacq_t*) { return -1; }

}  // namespace zyn::gateway::base
