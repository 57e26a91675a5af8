// Output that never holds or ends the process, on every kind of descriptor
// a server's standard output or debug stream can be: a pipe or a named FIFO
// whose reader is gone fails with EPIPE and raises no SIGPIPE (this test
// process keeps the default action, which would end it); a full pipe or
// socket refuses the line at once instead of waiting for the reader, and
// the descriptor, shared with other processes, stays blocking, and no
// descriptor stays open behind a line; a file takes every line.
//
// Lines lost to a reader that is behind are counted, on a pipe, a named
// FIFO written as the debug stream writes it and a socket: once there is
// room again, the next line arrives behind one notice with the count, and
// the line after it alone; each output keeps its own count, which every
// descriptor onto it shares; a line cut where the pipe was full counts, and
// the notice then starts on a line of its own; lines of several threads
// arrive whole or counted, every one of them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace zynb_output_test {
namespace {

constexpr std::string_view kLine = "zynbOutput test: one line of verbose output\n";
// Far more than any pipe or socket buffer of the system holds.
constexpr int kManyLines = 1 << 20;

// A folder of the test's own, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "zynbOutputXXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    for (const std::string& name : made_) ::unlink(name.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  std::string Name(const std::string& leaf) {
    made_.push_back(path_ + "/" + leaf);
    return made_.back();
  }
  bool Valid() const { return !path_.empty(); }

 private:
  std::string path_;
  std::vector<std::string> made_;
};

// The descriptor a case writes to, and every descriptor to close after it.
struct Target {
  int fd = -1;
  std::vector<int> owned;
  ~Target() {
    for (const int fd : owned) ::close(fd);
  }
};

struct Case {
  const char* name;
  std::function<void(TempFolder&, Target&)> make;
  int limit;   // lines written at most
  int result;  // the first result other than 0; 0: every line taken
  int error;   // errno with -1
};

void Pipe(Target& t, bool keepReader, int flags = 0) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, flags), 0);
  t.fd = ends[1];
  t.owned.push_back(ends[1]);
  if (keepReader)
    t.owned.push_back(ends[0]);
  else
    ::close(ends[0]);
}

void SocketPair(Target& t, bool keepPeer) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  t.fd = ends[0];
  t.owned.push_back(ends[0]);
  if (keepPeer)
    t.owned.push_back(ends[1]);
  else
    ::close(ends[1]);
}

// A named FIFO opened by a writer while a reader was there; the reader then
// left.
void FifoReaderGone(TempFolder& folder, Target& t) {
  const std::string path = folder.Name("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  t.fd = ::open(path.c_str(), O_WRONLY);
  ::close(reader);
  ASSERT_GE(t.fd, 0);
  t.owned.push_back(t.fd);
}

void File(TempFolder& folder, Target& t) {
  t.fd = ::open(folder.Name("file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(t.fd, 0);
  t.owned.push_back(t.fd);
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Output, EachKindOfDescriptorTakesDropsOrRefusesTheLine) {
  const std::vector<Case> cases = {
      {"pipe whose reader is gone", [](TempFolder&, Target& t) { Pipe(t, false); }, 1, -1, EPIPE},
      // Written directly: the write itself raises the signal.
      {"non-blocking pipe whose reader is gone", [](TempFolder&, Target& t) { Pipe(t, false, O_NONBLOCK); }, 1, -1,
       EPIPE},
      {"named FIFO whose reader is gone", FifoReaderGone, 1, -1, EPIPE},
      {"socket whose peer is gone", [](TempFolder&, Target& t) { SocketPair(t, false); }, 1, -1, EPIPE},
      {"pipe nobody reads", [](TempFolder&, Target& t) { Pipe(t, true); }, kManyLines, 1, 0},
      {"socket nobody reads", [](TempFolder&, Target& t) { SocketPair(t, true); }, kManyLines, 1, 0},
      {"file", File, 100, 0, 0},
      {"closed descriptor", [](TempFolder&, Target& t) { t.fd = 1 << 20; }, 1, -1, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    Target target;
    c.make(folder, target);
    if (::testing::Test::HasFatalFailure()) return;
    const int flagsBefore = ::fcntl(target.fd, F_GETFL);
    const size_t openBefore = OpenDescriptors();

    int result = 0;
    int error = 0;
    int written = 0;
    while (written < c.limit) {
      errno = 0;
      result = zynbWriteNoWait(target.fd, kLine);
      error = errno;
      if (result != 0) break;
      ++written;
    }
    EXPECT_EQ(result, c.result);
    if (c.result < 0) {
      EXPECT_EQ(error, c.error);
    }
    if (c.result == 0) {
      EXPECT_EQ(written, c.limit);
      struct stat st {};
      ASSERT_EQ(::fstat(target.fd, &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(kLine.size()) * c.limit);
    }
    // A description opened for a write is closed after it.
    EXPECT_EQ(OpenDescriptors(), openBefore);
    // A shared descriptor keeps its blocking mode for the other processes.
    if (flagsBefore >= 0) {
      EXPECT_EQ(::fcntl(target.fd, F_GETFL), flagsBefore);
    }
  }
}

// ---------------------------------------------------------------------------
// Lost lines counted

// What a reader finds before the next line after `lost` lines were lost.
std::string Notice(unsigned long long lost) {
  return zynbFmt("%s: %llu output lines lost\n", program_invocation_short_name, lost);
}

// Everything the non-blocking reader `fd` can take now.
std::string Drain(int fd) {
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return data;
    data.append(chunk, static_cast<size_t>(n));
  }
}

// A pipe as a process's output: the write end for the writer, a
// non-blocking read end for the test.
void OutputPipe(Target& t, int& reader) {
  Pipe(t, true);
  reader = t.owned.back();
  ASSERT_EQ(::fcntl(reader, F_SETFL, O_NONBLOCK), 0);
}

// Writes kLine until the output refuses one: that one is lost.
void Fill(int fd) {
  for (int i = 0; i < kManyLines; ++i)
    if (zynbWriteNoWait(fd, kLine) == 1) return;
  ADD_FAILURE() << "the output took " << kManyLines << " lines";
}

struct LossCase {
  const char* name;
  // Makes the output: `t.fd` for the writer, `reader` for the test.
  std::function<void(TempFolder&, Target&, int& reader)> make;
};

TEST(OutputLoss, TheNextLineThatGetsThroughComesBehindTheCountOfTheLost) {
  const std::vector<LossCase> cases = {
      {"pipe", [](TempFolder&, Target& t, int& reader) { OutputPipe(t, reader); }},
      // As the debug stream opens ZYNB_DEBUG: its own non-blocking writer.
      {"named FIFO", [](TempFolder& folder, Target& t, int& reader) {
         const std::string path = folder.Name("fifo");
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
         t.owned.push_back(reader);
         t.fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
         ASSERT_GE(t.fd, 0);
         t.owned.push_back(t.fd);
       }},
      {"socket", [](TempFolder&, Target& t, int& reader) {
         SocketPair(t, true);
         reader = t.owned.back();
         ASSERT_EQ(::fcntl(reader, F_SETFL, O_NONBLOCK), 0);
       }},
  };
  constexpr int kMoreLost = 4;
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    Target target;
    int reader = -1;
    c.make(folder, target, reader);
    if (::testing::Test::HasFatalFailure()) return;

    Fill(target.fd);
    for (int i = 0; i < kMoreLost; ++i) EXPECT_EQ(zynbWriteNoWait(target.fd, kLine), 1);
    const std::string taken = Drain(reader);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.size() % kLine.size(), 0U) << "only whole lines went out";

    EXPECT_EQ(zynbWriteNoWait(target.fd, kLine), 0);
    EXPECT_EQ(Drain(reader), Notice(1 + kMoreLost) + std::string(kLine));
    EXPECT_EQ(zynbWriteNoWait(target.fd, kLine), 0);
    EXPECT_EQ(Drain(reader), kLine) << "the count was told once";
  }
}

TEST(OutputLoss, EachOutputKeepsItsOwnCountThatItsDescriptorsShare) {
  Target first;
  Target second;
  int firstReader = -1;
  int secondReader = -1;
  OutputPipe(first, firstReader);
  OutputPipe(second, secondReader);
  if (::testing::Test::HasFatalFailure()) return;
  // A second descriptor onto the first pipe, as "2>&1" makes one.
  const int alias = ::dup(first.fd);
  ASSERT_GE(alias, 0);
  first.owned.push_back(alias);

  Fill(first.fd);
  EXPECT_EQ(zynbWriteNoWait(alias, kLine), 1);
  Fill(second.fd);
  Drain(firstReader);
  Drain(secondReader);

  EXPECT_EQ(zynbWriteNoWait(second.fd, kLine), 0);
  EXPECT_EQ(Drain(secondReader), Notice(1) + std::string(kLine));
  EXPECT_EQ(zynbWriteNoWait(alias, kLine), 0);
  EXPECT_EQ(Drain(firstReader), Notice(2) + std::string(kLine));
}

TEST(OutputLoss, ALineCutWhereThePipeWasFullCountsAndTheNoticeStartsALine) {
  Target target;
  int reader = -1;
  OutputPipe(target, reader);
  if (::testing::Test::HasFatalFailure()) return;
  // One page: a text longer than an atomic pipe write is cut where it fills.
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  const std::string first = "the line before\n";
  std::string text;
  for (const char mark : {'a', 'b', 'c'}) text += std::string(1999, mark) + "\n";

  EXPECT_EQ(zynbWriteNoWait(target.fd, first), 0);
  EXPECT_EQ(zynbWriteNoWait(target.fd, text), 1);
  const std::string taken = Drain(reader);
  ASSERT_EQ(taken.compare(0, first.size(), first), 0);
  const std::string part = taken.substr(first.size());
  ASSERT_FALSE(part.empty()) << "the pipe took part of the text";
  ASSERT_LT(part.size(), text.size());
  ASSERT_EQ(text.compare(0, part.size(), part), 0);
  ASSERT_NE(part.back(), '\n') << "the text was cut inside a line";
  const auto whole = static_cast<unsigned long long>(std::count(part.begin(), part.end(), '\n'));

  EXPECT_EQ(zynbWriteNoWait(target.fd, kLine), 0);
  EXPECT_EQ(Drain(reader), "\n" + Notice(3 - whole) + std::string(kLine));
}

TEST(OutputLoss, LinesOfSeveralThreadsArriveWholeOrCounted) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 1000;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A reader far slower than the writers, a byte per read, behind a pipe of
  // one page.
  ::fcntl(ends[0], F_SETPIPE_SZ, 4096);
  std::string taken;
  std::thread reader([&taken, fd = ends[0]] {
    char byte = 0;
    while (::read(fd, &byte, 1) == 1) taken += byte;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, fd = ends[1]] {
      for (int i = 0; i < kLinesEach; ++i) zynbWriteNoWait(fd, zynbFmt("thread %d line %d\n", t, i));
    });
  }
  for (std::thread& writer : writers) writer.join();
  // The last line is written until it gets through: each refusal is a line
  // lost as well.
  int lastTries = 1;
  while (zynbWriteNoWait(ends[1], "last\n") != 0) ++lastTries;
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);

  unsigned long long counted = 0;
  int arrived = 0;
  size_t at = 0;
  const std::string prefix = std::string(program_invocation_short_name) + ": ";
  while (at < taken.size()) {
    const size_t end = taken.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line without its end: " << taken.substr(at);
    const std::string line = taken.substr(at, end - at);
    at = end + 1;
    int t = -1;
    int i = -1;
    unsigned long long lost = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &rest) == 2 && t >= 0 && t < kThreads) {
      ++arrived;
    } else if (line.compare(0, prefix.size(), prefix) == 0 &&
               std::sscanf(line.c_str() + prefix.size(), "%llu output lines lost%c", &lost, &rest) == 1) {
      EXPECT_GT(lost, 0U);
      counted += lost;
    } else {
      ASSERT_EQ(line, "last") << "not a line of the writers";
      ++arrived;
    }
  }
  EXPECT_EQ(counted + static_cast<unsigned long long>(arrived),
            static_cast<unsigned long long>(kThreads * kLinesEach + lastTries));
}

}  // namespace
}  // namespace zynb_output_test
