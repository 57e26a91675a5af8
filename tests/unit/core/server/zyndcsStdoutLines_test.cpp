// Lines that the libraries print on standard output themselves, with no
// server to hand them to (the exposure-topic publisher above verbosity 0,
// an interface and a front-end simulator without a listener, at both
// levels), never wait for the reader: with standard output a pipe whose
// reader stopped reading, a hundred lines each return at once and are lost.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsPUBLISHER.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"

namespace zyndcs_stdout_lines_test {
namespace {

constexpr int kLines = 100;
// Patience for lines that should take no time at all (a loaded machine).
constexpr auto kPatience = std::chrono::seconds(60);

// Standard output of this process on a pipe that is full to its last byte:
// the capacity pinned to one page and filled through the test's own
// non-blocking write, then handed over blocking, as a logger's pipe is.
// The destructor puts the old standard output back.
class FullStdout {
 public:
  FullStdout() {
    std::fflush(stdout);
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    ::fcntl(ends_[0], F_SETPIPE_SZ, 4096);
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(ends_[1], page.data(), page.size()) > 0) {
    }
    while (::write(ends_[1], "x", 1) > 0) {
    }
    ::fcntl(ends_[1], F_SETFL, 0);
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(ends_[1], STDOUT_FILENO);
  }
  ~FullStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
    for (const int fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  FullStdout(const FullStdout&) = delete;
  FullStdout& operator=(const FullStdout&) = delete;

  bool Valid() const { return saved_ >= 0; }
  // The reader reads again: what the pipe holds now is taken.
  void Drain() {
    char buffer[65536];
    while (::read(ends_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

struct Case {
  const char* name;
  std::function<void()> line;  // prints one line on standard output
};

TEST(StdoutLines, AReaderThatStopsReadingHoldsNoLibraryLine) {
  zyndcsPUBLISHER publisher;
  publisher.Verbosity(1);
  zyndcs_exp_topic topic;
  topic.id = "exp1";
  topic.status = "Active";
  zynbIFC ifc;
  ifc.VerboseLevel(1);
  ifc.LogLevel(1);
  zynbSIM sim;
  sim.VerboseLevel(1);
  sim.LogLevel(1);
  const std::vector<Case> cases = {
      {"exposure-topic publisher", [&] { publisher.Publish(topic); }},
      {"interface without a listener", [&] { ifc.Verbose("zynbIFC: a line\n"); }},
      {"simulator without a listener", [&] { sim.Verbose("zynbSIM: a line\n"); }},
  };
  for (const Case& c : cases) {
    bool returned = false;
    {
      FullStdout out;
      ASSERT_TRUE(out.Valid()) << c.name;
      auto lines = std::async(std::launch::async, [&c] {
        for (int i = 0; i < kLines; ++i) c.line();
      });
      returned = lines.wait_for(kPatience) == std::future_status::ready;
      // A writer that waits for the reader gets one, so that it ends.
      while (lines.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) out.Drain();
    }
    EXPECT_TRUE(returned) << c.name << ": the lines waited for the reader";
  }
}

}  // namespace
}  // namespace zyndcs_stdout_lines_test
