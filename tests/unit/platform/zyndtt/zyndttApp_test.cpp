// The framework application: frames from a registry into display buffer 0
// in host byte order, Configure only when size or pixel type change, no
// publisher, bad export names, options, and any other word refused once the
// program names its own options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "zyndtt/zyndttApp.h"
#include "zyndtt/zyndttFrame.h"
#include "zynbShmExportKit.h"
#include "zynbShmPattern.h"

namespace {

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one program apart. In process 4711 a first call with "frames" gives "dttframes4711_1".
std::string UniqueName(const char* what) {
  static int counter = 0;
  return std::string("dtt") + what + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Remembers every Configure and every frame published.
class RecordingPublisher : public zyndttPUBLISH {
 public:
  RecordingPublisher() : zyndttPUBLISH(2) {}
  // Notes the call before handing it on. The pixel type is not an argument but is read from buffer
  // 0, so the expected texts hold only if the application fills in the type before it calls
  // Configure.
  int Configure(const char* name, int nx, int ny) override {
    configures.push_back(std::string(name) + " " + std::to_string(nx) + "x" + std::to_string(ny) + " type " +
                         std::to_string(Buffer(0).type));
    return zyndttPUBLISH::Configure(name, nx, ny);
  }
  // Copies buffer 0 whatever index is passed, because later frames reuse that buffer and the test
  // compares them all after the loop has ended.
  int Publish(int idx) override {
    frames.push_back(Buffer(0));
    return zyndttPUBLISH::Publish(idx);
  }
  // Filled on the main loop's thread without a lock; read them only after Running::Stop has joined
  // that thread.
  std::vector<std::string> configures;
  std::vector<zyndtt_dispbuf_t> frames;
};

// Runs the application's main loop on a thread of its own until stopped.
class Running {
 public:
  explicit Running(zyn::gateway::base::App& app) : app_(app), thread_([this] { result_ = app_.MainLoop(); }) {}
  // Call it once, as a second join would throw. The join comes before result_ is read, so the main
  // loop has finished writing it.
  int Stop() {
    app_.Stop();
    thread_.join();
    return result_;
  }

 private:
  zyn::gateway::base::App& app_;
  int result_ = -99;
  // Declared last because members are initialised in declaration order: the thread starts at once
  // and uses app_ and result_.
  std::thread thread_;
};

// Takes the words by value, so putting the program name in front, where argv has it, leaves the
// caller's table unchanged.
int ParseArgs(zyn::gateway::base::App& app, std::vector<const char*> words) {
  words.insert(words.begin(), "/usr/bin/gateway");
  return app.ParseArguments(static_cast<int>(words.size()), const_cast<char**>(words.data()));
}

// Polls for up to 3000 x 10 ms, about 30 seconds, and returns silently when the time is up. A
// frame that never came shows only in the caller's later checks.
void WaitFrames(const zyn::gateway::base::App& app, long count) {
  for (int i = 0; i < 3000 && app.FramesRead() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ZyndttApp, FramesReachDisplayBufferZeroInHostOrderAndConfigureFollowsTheirShape) {
  const std::string name = UniqueName("frames");
  RecordingPublisher publisher;
  zyn::gateway::base::App app(&publisher);
  ASSERT_EQ(ParseArgs(app, {"-shm", name.c_str(), "-stream", "disp"}), 0);
  ASSERT_EQ(app.Initialize(), 0) << app.ErrMsg();
  Running loop(app);
  // Created after the loop has started, so the application also has to cope with an export that
  // appears later. The size, 32768, is ample: the largest frame is 32 x 4 x 8 = 1024 bytes.
  ShmExportKit exporter(name, 64 * 64 * 8);
  ASSERT_TRUE(exporter.Ok()) << exporter.ErrText();

  struct Frame {
    int nx, ny, bitpix, byteOrder;
  };
  // Same shape twice, then a new size, then a new pixel type of that size.
  const Frame frames[] = {{16, 8, 16, 0}, {16, 8, 16, 1}, {32, 4, 16, 0}, {32, 4, -64, 0}};
  long f = 0;
  for (const auto& frame : frames) {
    zynb_shmhdr_t header;
    header.nx = frame.nx;
    header.ny = frame.ny;
    header.bitpix = frame.bitpix;
    // The first two frames differ in byte order and pattern number but not in shape, so one of
    // them needs its bytes swapped whatever the host's order is.
    header.byteOrder = frame.byteOrder;
    const auto pixels = zynbShmPattern(header, f);
    ASSERT_EQ(exporter.Export(header, pixels.data(), pixels.size()), 0) << exporter.ErrText();
    // f is the pattern number until here; the increment turns it into the count to wait for. After
    // frame 0 this waits for 1, so the next export starts once this frame is counted.
    WaitFrames(app, ++f);
  }
  ASSERT_EQ(loop.Stop(), 0);

  // Four frames give three calls: the second frame changes only the byte order, which must not
  // configure again.
  EXPECT_EQ(publisher.configures,
            (std::vector<std::string>{"disp 16x8 type 3", "disp 32x4 type 3", "disp 32x4 type 2"}));
  ASSERT_EQ(publisher.frames.size(), 4u);
  for (std::size_t i = 0; i < publisher.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& got = publisher.frames[i];
    zynb_shmhdr_t host;
    host.nx = frames[i].nx;
    host.ny = frames[i].ny;
    host.bitpix = frames[i].bitpix;
    host.byteOrder = zyndttHostByteOrder();
    // The same pattern number is generated again in host order, so equality shows that swapping
    // kept the pixel values.
    EXPECT_EQ(got.data, zynbShmPattern(host, static_cast<long>(i)));
    EXPECT_EQ(got.byteOrder, zyndttHostByteOrder());
    EXPECT_EQ(got.nx, frames[i].nx);
  }
}

TEST(ZyndttApp, WithoutAPublisherFramesAreReadAndDropped) {
  const std::string name = UniqueName("drop");
  zyn::gateway::base::App app(nullptr);
  ASSERT_EQ(ParseArgs(app, {"-shm", name.c_str()}), 0);
  ASSERT_EQ(app.Initialize(), 0) << app.ErrMsg();
  Running loop(app);
  ShmExportKit exporter(name, 16);
  zynb_shmhdr_t header;
  header.nx = 4;
  header.ny = 4;
  for (long f = 0; f < 3; ++f) {
    const auto pixels = zynbShmPattern(header, f);
    ASSERT_EQ(exporter.Export(header, pixels.data(), pixels.size()), 0);
    WaitFrames(app, f + 1);
  }
  // With no publisher this counter is the only trace of the frames, and it must be exact: none
  // missed, none counted twice.
  EXPECT_EQ(app.FramesRead(), 3);
  EXPECT_EQ(loop.Stop(), 0);
}

TEST(ZyndttApp, AnExportNameTheRegistryRefusesFailsInitialize) {
  for (const char* bad : {"bad/name", "..", "", "x y"}) {
    SCOPED_TRACE(bad);
    zyn::gateway::base::App app(nullptr);
    // Parsing accepts even the empty name; the refusal comes from Initialize.
    ASSERT_EQ(ParseArgs(app, {"-shm", bad}), 0);
    EXPECT_EQ(app.Initialize(), -1);
    EXPECT_STREQ(app.ErrMsg(), "invalid id name");
  }
}

TEST(ZyndttApp, OptionTable) {
  struct Case {
    std::vector<const char*> words;
    int result;
    const char* error;
    const char* exportName;
    const char* stream;
    const char* broker;
  };
  // No program options are added here, so unknown words with a dash pass, as do the values behind
  // them ("3", "ipc"), while a bare "stray" is refused. "-h" also returns -1 but leaves the error
  // text empty, which tells it from a mistake.
  const Case cases[] = {
      {{}, 0, "", "ZYN1", "ds1", ""},
      {{"-shm", "ZYN2", "-stream", "s", "-broker", "tcp://127.0.0.1:1"}, 0, "", "ZYN2", "s", "tcp://127.0.0.1:1"},
      {{"-nbuf", "3", "-type", "ipc", "-log"}, 0, "", "ZYN1", "ds1", ""},  // the program's options
      {{"-h"}, -1, "", "ZYN1", "ds1", ""},
      {{"-stream"}, -1, "option -stream needs a value", "ZYN1", "ds1", ""},
      {{"stray"}, -1, "invalid argument \"stray\"", "ZYN1", "ds1", ""},
      // After an error the rest of the line is still read.
      {{"stray", "-shm", "Z3"}, -1, "invalid argument \"stray\"", "Z3", "ds1", ""},
      {{"-stream", "", "-shm", "Z4"}, -1, "invalid stream name \"\"", "Z4", "ds1", ""},
  };
  for (const auto& c : cases) {
    // The first row has no words, so words[0] must not be read for it.
    SCOPED_TRACE(c.words.empty() ? "no options" : c.words[0]);
    zyn::gateway::base::App app(nullptr);
    EXPECT_EQ(ParseArgs(app, c.words), c.result);
    EXPECT_STREQ(app.ErrMsg(), c.error);
    EXPECT_EQ(app.ExportName(), c.exportName);
    EXPECT_EQ(app.StreamName(), c.stream);
    EXPECT_EQ(app.Broker(), c.broker);
  }
}

// A program that names its options ("-nbuf", "-log") has every other word
// refused by name; the rest of the line is still read.
TEST(ZyndttApp, AWordNeitherTheProgramNorTheFrameworkKnowsIsRefused) {
  struct Case {
    std::vector<const char*> words;
    int result;
    const char* error;
    const char* exportName;
    const char* broker;
  };
  // Option names are case-sensitive: "-Broker" is refused and its "b1" is not taken, yet the later
  // "-broker" still sets "b2".
  const Case cases[] = {
      {{"-nbuf", "3", "-shm", "Z1", "-log"}, 0, "", "Z1", ""},
      {{"-strem", "x", "-shm", "Z2"}, -1, "unknown option \"-strem\"", "Z2", ""},
      {{"-shm", "Z3", "-strem"}, -1, "unknown option \"-strem\"", "Z3", ""},
      {{"-nbuf", "3", "-Broker", "b1", "-broker", "b2"}, -1, "unknown option \"-Broker\"", "ZYN1", "b2"},
      // A known option right behind an unknown word is read as an option.
      {{"-typo", "-shm", "Z4"}, -1, "unknown option \"-typo\"", "Z4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    zyn::gateway::base::App app(nullptr);
    // These calls, made before parsing, switch on the refusal of unknown options. An option with a
    // value and one without are added the same way.
    app.AddOption("-nbuf");
    app.AddOption("-log");
    EXPECT_EQ(ParseArgs(app, c.words), c.result);
    EXPECT_STREQ(app.ErrMsg(), c.error);
    EXPECT_EQ(app.ExportName(), c.exportName);
    EXPECT_EQ(app.Broker(), c.broker);
  }
}

TEST(ZyndttFrame, BitpixGivesThePixelType) {
  // The sign matters: 16 gives 3 but -16 gives 7. A bitpix outside the known set, such as 12,
  // gives 0.
  const std::pair<int, int> table[] = {{8, 6}, {16, 3}, {-16, 7}, {32, 4}, {64, 5}, {-32, 1}, {-64, 2}, {12, 0}};
  for (const auto& [bitpix, type] : table) EXPECT_EQ(zyndttPixelTypeOfBitpix(bitpix), type) << bitpix;
}

}  // namespace
