// Test helpers for the server object.
//
// RecordingServer: a zyndcsSRV that records what it publishes on the event
//   port and what it writes to its verbose and log outputs instead of
//   printing, and that leaves the test process's signal handlers alone.
// ScopedEnv / ScopedCwd / TempDir: environment, working directory and a
//   private directory, each put back or removed when the guard ends.
// ServerEnv + StartServer: a started server without a main loop, bound to
//   127.0.0.1 on ports the system assigns, with no watchdog and an instance
//   name of its own, so that commands run through Execute(line, reply, 0, fd).
//
// Only one server may exist in a process at a time (it registers itself as
// the process's server): tests construct one each and destroy it at the end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsSRV.h"
#include "zynbIpcLeakCheck.h"
#include "zynbScopedEnv.h"
#include "zynbScopedHome.h"

namespace zyndcs_test {

class RecordingServer : public zyndcsSRV {
 public:
  // Values seen by the event-port publishers, in order.
  std::vector<int> publishedStates;
  std::vector<int> publishedSubStates;
  // Texts handed to the output hooks, in order.
  std::vector<std::string> verboseTexts;
  std::vector<std::string> logTexts;

  // The destructor of the base writes its last lines to standard output
  // once this part is gone: keep them out of the test log.
  ~RecordingServer() override {
    VerboseLevel(0);
    SioVerboseLevel(0);
  }

  void PublishState() override {
    publishedStates.push_back(State());
    zyndcsSRV::PublishState();
  }
  void PublishSubState() override {
    publishedSubStates.push_back(SubState());
    zyndcsSRV::PublishSubState();
  }
  void VerboseCB(const char* text, int) override { verboseTexts.emplace_back(text); }
  void LogCB(const char* text, int) override { logTexts.emplace_back(text); }
  // The handlers would end the test process on SIGINT once the server is gone.
  void InstallSignalHandlers() override {}

  void ForgetRecords() {
    publishedStates.clear();
    publishedSubStates.clear();
    verboseTexts.clear();
    logTexts.clear();
  }

  // True when some verbose text contains `part`.
  bool Said(const std::string& part) const {
    for (const std::string& text : verboseTexts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
};

// Sets (value) or removes (nullopt, null) an environment variable for the
// lifetime of the guard.
using ScopedEnv = zynbScopedEnv;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the guard ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_test_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Valid() const { return !path_.empty(); }
  const std::filesystem::path& Path() const { return path_; }
  // The names of what the directory holds, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the guard.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Runs ParseArguments on a word list; the program name is added in front.
inline int ParseWords(zyndcsSRV& server, const std::vector<std::string>& words) {
  std::vector<const char*> argv{"zyndcs"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return server.ParseArguments(static_cast<int>(argv.size()), argv.data());
}

// An instance name no other test (or concurrent test process) uses.
inline std::string UniqueInstance() {
  static std::atomic<int> counter{0};
  return "utest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The environment a started server needs: listening on the loopback address
// only, no command port from the environment, a HOME of its own (the
// merger slots of its relay get keys no other test uses and are removed,
// and no relay may outlive the server). When it ends, no System V object
// this process made while it lived, and no key file of an instance name of
// UniqueInstance(), may be left (the servers are gone by then).
struct ServerEnv {
  zynbIpcLeakCheck ipc{{"utest_" + std::to_string(getpid()) + "_"}};
  ScopedEnv listen{"ZYN_LISTEN", "127.0.0.1"};
  ScopedEnv port{"ZYN_PORT", std::nullopt};
  zynbScopedHome home;
};

// A system configuration file that describes no system (no device, no
// module), written once per test process. The built-in presets name
// module kinds that the build-up may refuse; a server started on this file
// is built up and idle with an empty system.
inline const std::string& EmptySystemCfg() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string file = (dir.Path() / "empty.cfg").string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out != nullptr) {
      std::fputs("# no devices, no modules\n", out);
      std::fclose(out);
    }
    return file;
  }();
  return path;
}

// Without a data directory of the environment the working directory would
// be the data directory, and one the search path uses gives way to a "data"
// folder made there: call before Initialize, and the server keeps its data
// in a directory of the test process instead.
inline void KeepDataAside(zyndcsSRV& server) {
  static TempDir dataRoot;
  if (server.Exposure().dataDir.empty()) server.Exposure().dataDir = dataRoot.Path().string();
}

// Parses "-pm 0 -inst <unique> -port 0" plus `extra` and initializes; the
// instance name is returned through `instance` when asked for. Without a
// "-cfg" in `extra` the server starts on EmptySystemCfg().
inline ::testing::AssertionResult StartServer(zyndcsSRV& server, const std::vector<std::string>& extra = {},
                                              std::string* instance = nullptr) {
  const std::string name = UniqueInstance();
  std::vector<std::string> words{"-pm", "0", "-inst", name, "-port", "0"};
  bool cfgGiven = false;
  for (const std::string& word : extra) cfgGiven = cfgGiven || word == "-cfg";
  if (!cfgGiven) words.insert(words.end(), {"-cfg", EmptySystemCfg()});
  words.insert(words.end(), extra.begin(), extra.end());
  if (ParseWords(server, words) != 0)
    return ::testing::AssertionFailure() << "ParseArguments failed: " << server.ErrMsg();
  KeepDataAside(server);
  if (server.Initialize() != 0)
    return ::testing::AssertionFailure() << "Initialize failed: " << server.ErrMsg();
  if (instance != nullptr) *instance = name;
  return ::testing::AssertionSuccess();
}

// A command line as a core-shell line: no client socket behind it.
constexpr int kShellFd = -2;

struct CmdResult {
  int result;
  std::string reply;
};

inline CmdResult RunLine(zyndcsSRV& server, const std::string& line) {
  zynbReply reply(zyndcsSRV::kReplySize);
  const int result = server.Execute(line, reply, 0, kShellFd);
  return {result, reply.Text()};
}

// A command line of a client of the command port that is not logged in
// (a descriptor with no socket behind it): the core shell's operator speaks
// for the server, such a client only for itself.
constexpr int kClientFd = 1000;

inline CmdResult RunClientLine(zyndcsSRV& server, const std::string& line) {
  zynbReply reply(zyndcsSRV::kReplySize);
  const int result = server.Execute(line, reply, 0, kClientFd);
  return {result, reply.Text()};
}

// A line on the connection of the merger-event relay (a descriptor with no
// socket behind it; the server is told that the relay holds it and the
// descriptors above it, those of relays a test starts in its place). The
// server takes the relay's lines on it once its stand came there:
// RelayStands() tells it in the running relay's place, naming that relay's
// process group.
constexpr int kRelayFd = 1001;

inline CmdResult RunRelayLine(zyndcsSRV& server, const std::string& line) {
  server.relayConnectionHeldBy = [](int fd, int, std::string& why) {
    why = "not a relay descriptor of the test";
    return fd >= kRelayFd;
  };
  zynbReply reply(zyndcsSRV::kReplySize);
  const int result = server.Execute(line, reply, 0, kRelayFd);
  return {result, reply.Text()};
}

inline CmdResult RelayStands(zyndcsSRV& server) {
  return RunRelayLine(server, "!mrgexit: 0 " + std::to_string(server.RelayPid()));
}

}  // namespace zyndcs_test
