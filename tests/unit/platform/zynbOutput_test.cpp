// Output that never holds or ends the process, on every kind of descriptor
// a server's standard output or debug stream can be: a pipe or a named FIFO
// whose reader is gone fails with EPIPE and raises no SIGPIPE (this test
// process keeps the default action, which would end it); a full pipe or
// socket refuses the line at once instead of waiting for the reader, and
// the descriptor, shared with other processes, stays blocking, and no
// descriptor stays open behind a line; a file takes every line.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbOutput.h"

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

}  // namespace
}  // namespace zynb_output_test
