// A closed connection behind the interface descriptor: the report that puts
// the interface into its error state.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"

namespace {

// A driver connection stands in as one end of a socket pair; closing the
// other end makes it readable the way a vanished driver process does.
class PeerIfc : public zynbIFC {
 public:
  explicit PeerIfc(const char* name) : zynbIFC(name) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PeerIfc() override {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  PeerIfc(const PeerIfc&) = delete;
  PeerIfc& operator=(const PeerIfc&) = delete;

  int Fd() const override { return online ? fds_[0] : -1; }
  int Connected() const override { return online ? 1 : 0; }
  int Close() override {
    online = false;
    return zynbIFC::Close();
  }
  void DropPeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }

  bool online = true;

 private:
  int fds_[2] = {-1, -1};
};

// Closes the interface on an error state, as the server does, and notes the
// state the interface was in when it was told.
class ClosingListener : public RecordingListener {
 public:
  explicit ClosingListener(zynbIFC& ifc) : ifc_(ifc) {}
  void DevError(const char* text, int id, void* pair) override {
    RecordingListener::DevError(text, id, pair);
    stateAtReport.push_back(ifc_.ErrorState());
    ifc_.Close();
  }
  std::vector<int> stateAtReport;

 private:
  zynbIFC& ifc_;
};

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

TEST(IfcFdEvt, ReadableDescriptorPutsInterfaceIntoErrorStateThroughListener) {
  struct Case {
    const char* what;
    int instance;
    std::string name;
    std::string text;
  };
  const std::string longName(300, 'n');
  const std::string cutText = ("driver interface 1 <" + longName).substr(0, zynbIFC::kMaxErrText);
  const std::vector<Case> cases = {
      {"first instance counts from 1", 0, "/dev/zyn0_com", "driver interface 1 </dev/zyn0_com> has closed connection"},
      {"third instance", 2, "drv:5", "driver interface 3 <drv:5> has closed connection"},
      {"overlong name cut to the error-text limit", 0, longName, cutText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerIfc ifc(c.name.c_str());
    ifc.Instance(c.instance);
    ClosingListener listener(ifc);
    ifc.listener = &listener;
    const int fd = ifc.Fd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    ifc.DropPeer();
    ASSERT_TRUE(Readable(fd));

    EXPECT_EQ(ifc.HandleFdEvt(), 0);

    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0].text, c.text);
    EXPECT_EQ(listener.errors[0].id, 0);
    EXPECT_EQ(listener.errors[0].module, nullptr);
    EXPECT_EQ(listener.errors[0].ifc, &ifc);
    ASSERT_EQ(listener.stateAtReport.size(), 1u);
    EXPECT_EQ(listener.stateAtReport[0], 1);
    EXPECT_EQ(ifc.ErrText(), c.text);
    // The listener closed it, so the server's loop will not see it again.
    EXPECT_EQ(ifc.Connected(), 0);
    EXPECT_EQ(ifc.Fd(), -1);
  }
}

TEST(IfcFdEvt, WithoutListenerTheErrorStateStaysAndIsLogged) {
  PeerIfc ifc("drv:7");
  ifc.Instance(1);
  ifc.VerboseLevel(1);
  ifc.DropPeer();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ifc.HandleFdEvt(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ifc.ErrorState(), 1);
  EXPECT_NE(out.find("zynbIFC: error state <drv:7> - driver interface 2 <drv:7> has closed connection (error-id = 0)!"),
            std::string::npos)
      << out;
}

}  // namespace
