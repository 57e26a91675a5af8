// Frames from the simulated process through the data calls: declaration,
// headers, every pixel against the pattern, windows, chip bands, data types,
// parameters in force, scaling.
#include <array>
#include <cmath>
#include <fstream>

#include "zynppSimKit.h"

namespace {

using zynpptest::DataClient;
using zynpptest::ExpectedPixels;
using zynpptest::Rows;
using zynpptest::SamePixels;
using zynpptest::SimProcess;

// A running simulator with one data client.
class ZynppFrames : public ::testing::Test {
 protected:
  // The process is started before the client connects, yet the first frame that client gets is
  // still number 0, as the test of whole frames relies on.
  void Launch(const std::string& options) {
    sim_ = std::make_unique<SimProcess>(options);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    ASSERT_EQ(zynppStart(Cmd(), text_), 0) << text_;
    client_ = std::make_unique<DataClient>(sim_->Address());
    ASSERT_EQ(client_->rc, 0) << client_->text;
  }
  // Both accessors go through the pointers that Launch fills, so they may be used only after it.
  int Cmd() const { return sim_->Cmd(); }
  int Data() const { return client_->fd; }

  // Sets and puts in force one parameter.
  void Param(const char* name, std::uint32_t word) {
    // The set call only writes the value; frames follow it once the sync has put it in force. A
    // failure here ends the helper, not the test.
    ASSERT_EQ(zynppSetParam(Cmd(), name, word, text_), 0) << name << ": " << text_;
    ASSERT_EQ(zynppParamSync(Cmd(), 20, text_), 0) << text_;
  }

  // Requests the next frame of `types` and acknowledges `window`; the
  // updated header goes to `header`, the pixels to `pixels`.
  void Take(const zynpp_request_t& window, zynpp_header_t& header, std::vector<std::uint8_t>& pixels,
            std::uint32_t types = 0x2) {
    zynpp_header_t offered;
    ASSERT_EQ(client_->Next(offered, types), 0) << client_->text;
    // A reply without a frame also returns 0, so it is ruled out before its sizes are used.
    ASSERT_NE(offered.frameType, 0u);
    zynpp_frame_t frame;
    // The buffer is sized for the whole frame at 4 bytes per pixel, enough for a 2-byte or 4-byte
    // type and for a window of any size within the frame.
    pixels.assign(4u * static_cast<std::size_t>(offered.nx) * static_cast<std::size_t>(offered.ny), 0);
    frame.data = pixels.data();
    frame.size = pixels.size();
    ASSERT_EQ(zynppAcceptFrame(Data(), &frame, window, text_), 0) << text_;
    header = frame.header;
    // The header now holds the window as served, after clipping. Cutting the buffer to it makes
    // pixels.size() the expected byte count: a 10 x 4 window of 2-byte pixels leaves 80.
    pixels.resize(static_cast<std::size_t>(header.nx) * static_cast<std::size_t>(header.ny) *
                  static_cast<std::size_t>(zynppDatumSize(header.dataType)));
  }

  std::unique_ptr<SimProcess> sim_;
  // Declared after sim_ and so destroyed before it: the data link closes while the process is
  // still there.
  std::unique_ptr<DataClient> client_;
  std::string text_;
};

// x and y count from 1 in detector coordinates, an extent of 0 takes the whole side, and a
// negative ny takes that many rows from each chip band.
zynpp_request_t Window(int x, int y, int nx, int ny) { return zynpp_request_t{0, 1, 0, x, y, nx, ny}; }

TEST_F(ZynppFrames, DeclarationAndAvailableTypes) {
  Launch("-st 0 -samp");
  int version = 0;
  ASSERT_EQ(zynppDataProtocol(sim_->Address().c_str(), &version, text_), 0) << text_;
  EXPECT_EQ(version, 1);
  std::vector<zynpp_typedef_t> types;
  ASSERT_EQ(zynppGetTypeDef(sim_->Address().c_str(), types, text_), 0) << text_;
  // The elements are indexed below, so a wrong size has to stop the test here.
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[0].type, 0x2u);
  EXPECT_EQ(types[0].name, "DIT");
  EXPECT_EQ(types[0].param, "");
  EXPECT_EQ(types[2].type, 0x40u);
  EXPECT_EQ(types[2].name, "SAMPLE");
  EXPECT_EQ(types[2].param, "DET.FRAM.SAMPLE");
  EXPECT_EQ(types[3].type, 0x200u);

  std::uint32_t mask = 0;
  ASSERT_EQ(zynppGetFrameTypes(sim_->Address().c_str(), &mask, text_), 0) << text_;
  // Four types are declared but only those being generated are in the mask: 0x2 | 0x40 = 0x42.
  // Switching on DET.FRAM.STDEV adds 0x20, which gives 0x62 below.
  EXPECT_EQ(mask, 0x42u);
  Param("DET.FRAM.STDEV", 1);
  ASSERT_EQ(zynppGetFrameTypes(sim_->Address().c_str(), &mask, text_), 0) << text_;
  EXPECT_EQ(mask, 0x62u);
  zynpp_cfg_t cfg;
  ASSERT_EQ(zynppGetConfig(Cmd(), &cfg, text_), 0) << text_;
  EXPECT_EQ(cfg.genTypes, 0x2u);
  EXPECT_EQ(cfg.nClient, 2);
  // Only the fixture's client holds a slot; the calls made by address above do not count as
  // connected clients.
  EXPECT_EQ(cfg.nClientConnected, 1);
}

// The configuration names each connected data client by the program name
// and process id it gave; a process that cannot be read takes the caller's
// name; a client that leaves leaves the list.
TEST_F(ZynppFrames, ConfigurationDescribesEachConnectedDataClient) {
  Launch("-st 0 -nclient 3");
  std::string own;
  // On Linux this is the kernel's name for the running program, cut to 15 characters, so the
  // expected text is built from it and not from the path of the test.
  std::ifstream comm("/proc/self/comm");
  ASSERT_TRUE(std::getline(comm, own));
  const std::string self = own + " (pid=" + std::to_string(::getpid()) + ")";

  int second = -1;
  // Process id 0 is the one that cannot be read, so the entry takes the name of this program and
  // shows pid=0.
  ASSERT_EQ(zynppDataConnect(sim_->Address().c_str(), &second, 1, 0, text_), 0) << text_;
  zynpp_cfg_t cfg;
  ASSERT_EQ(zynppGetConfig(Cmd(), &cfg, text_), 0) << text_;
  EXPECT_EQ(cfg.nClientConnected, 2);
  // The list follows the order in which the clients connected.
  EXPECT_EQ(cfg.clients, (std::vector<std::string>{self, own + " (pid=0)"}));

  // Destroying the client closes its link without a word on the command link. From here on Data()
  // must not be used.
  client_.reset();
  // Polls for up to 100 times 10 ms, about a second, and stops as soon as one client is left. If
  // that does not happen, the check after the loop reports the list as it is.
  for (int i = 0; i < 100 && cfg.clients.size() != 1; ++i) {
    ::usleep(10000);  // the process notices the closed link on its own thread
    ASSERT_EQ(zynppGetConfig(Cmd(), &cfg, text_), 0) << text_;
  }
  EXPECT_EQ(cfg.clients, (std::vector<std::string>{own + " (pid=0)"}));
  // This descriptor was opened by hand and has no owner to close it.
  zynppDataDisconnect(second);
}

TEST_F(ZynppFrames, HeadersAndEveryPixelOfWholeFrames) {
  Launch("-st 0 -nx 40 -ny 30");
  for (int expected = 0; expected < 3; ++expected) {
    zynpp_header_t h;
    ASSERT_EQ(client_->Next(h, 0x2), 0) << client_->text;
    EXPECT_EQ(h.frameType, 0x2u);
    EXPECT_EQ(h.dataType, ZYNPP_TYPE_UINT16);
    // Three rounds without a gap, with `lost` at 0 each time, show that one client taking each
    // frame misses none.
    EXPECT_EQ(h.counter, expected);
    EXPECT_EQ(h.counter0, 0);
    EXPECT_EQ(h.nx, 40);
    EXPECT_EQ(h.ny, 30);
    EXPECT_EQ(h.nDet, 1);
    EXPECT_EQ(h.startX, 1);
    EXPECT_EQ(h.startY, 1);
    EXPECT_EQ(h.divisor, 1);
    EXPECT_EQ(h.setupId, 0);
    EXPECT_EQ(h.error, 0);
    EXPECT_EQ(h.lost, 0);
    EXPECT_EQ(h.availTypes, 0x2u);
    EXPECT_EQ(h.flags, ZYNPP_FLAG_TRANSFERRING);
    EXPECT_FLOAT_EQ(h.expFactor, 1.0f);
    EXPECT_GT(h.timeStamp, 1.5e9);

    // Acknowledged, then read in two pieces into one buffer.
    zynpp_header_t acked;
    ASSERT_EQ(zynppAckFrame(Data(), &acked, Window(1, 1, 0, 0), text_), 0) << text_;
    // The window asked for extents of 0; the acknowledged header gives the real size, which is
    // what a caller has to go by when it reads the pixels.
    EXPECT_EQ(acked.nx, 40);
    EXPECT_EQ(acked.ny, 30);
    std::vector<std::uint8_t> pixels(40 * 30 * 2);
    zynpp_frame_t frame;
    frame.data = pixels.data();
    frame.size = pixels.size();
    // The first piece is 1000 bytes and a row is 80, so the cut falls in the middle of row 12. The
    // second piece has to go on at that byte, at offset 1000 of the same buffer.
    ASSERT_EQ(zynppGetFrameBuf(Data(), &frame, 0, 1000, text_), 0) << text_;
    ASSERT_EQ(zynppGetFrameBuf(Data(), &frame, 1000, pixels.size() - 1000, text_), 0) << text_;
    EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, expected, 40, 0, 40, Rows(0, 30)), pixels.data(),
                           pixels.size()));
  }
}

TEST_F(ZynppFrames, WindowsInDetectorCoordinates) {
  Launch("-st 0 -nx 64 -ny 32");
  ASSERT_EQ(zynppSetChipOffset(Cmd(), 11, 21, text_), 0) << text_;
  struct Case {
    const char* what;
    zynpp_request_t window;
    // Column and row indices within the frame, counted from 0, unlike the window itself.
    int col0, cols, row0, rows;
  };
  // With the offset the first pixel is at 11, 21. The inner window starts at 16 - 11 = 5 and 24 -
  // 21 = 3. At the right, 71 - 11 = 60 leaves 4 of 64 columns, and 51 - 21 = 30 leaves 2 of 32
  // rows. At the left, columns 5 to 14 and rows 15 to 24 meet the frame only in 11 to 14 and 21 to
  // 24, which gives 4 x 4.
  const std::vector<Case> cases = {
      {"whole frame", Window(1, 1, 0, 0), 0, 64, 0, 32},
      {"inner window", Window(16, 24, 10, 4), 5, 10, 3, 4},
      {"clipped at the right and bottom", Window(71, 51, 10, 5), 60, 4, 30, 2},
      {"whole width, some rows", Window(1, 22, 0, 3), 0, 64, 1, 3},
      {"clipped at the left and top", Window(5, 15, 10, 10), 0, 4, 0, 4},
  };
  for (const auto& c : cases) {
    zynpp_header_t h;
    std::vector<std::uint8_t> pixels;
    Take(c.window, h, pixels);
    EXPECT_EQ(h.error, 0) << c.what;
    // The start is reported in detector coordinates after clipping, so a window asked for at 5
    // comes back as starting at 11.
    EXPECT_EQ(h.startX, 11 + c.col0) << c.what;
    EXPECT_EQ(h.startY, 21 + c.row0) << c.what;
    EXPECT_EQ(h.nx, c.cols) << c.what;
    EXPECT_EQ(h.ny, c.rows) << c.what;
    EXPECT_TRUE(SamePixels(ExpectedPixels(h.dataType, static_cast<std::uint32_t>(h.counter), 64, c.col0, c.cols,
                                          Rows(c.row0, c.rows)),
                           pixels.data(), pixels.size()))
        << c.what;
  }
}

TEST_F(ZynppFrames, AWindowOutsideTheFrameIsAHeaderError) {
  Launch("-st 0 -nx 64 -ny 32");
  zynpp_header_t offered;
  ASSERT_EQ(client_->Next(offered), 0) << client_->text;
  zynpp_header_t acked;
  // Column 100 is beyond all 64, so there is nothing to clip to. The call still returns 0, since
  // the link worked; only the header tells that no window was served.
  ASSERT_EQ(zynppAckFrame(Data(), &acked, Window(100, 1, 8, 8), text_), 0) << text_;
  EXPECT_EQ(acked.error, ZYNPP_ERR_WINDOW);
  zynppErr(text_, acked.error);
  EXPECT_EQ(text_, "requested window lies outside the frame");
  // No pixels follow: the link goes straight on.
  ASSERT_EQ(client_->Next(offered), 0) << client_->text;
  EXPECT_EQ(offered.frameType, 0x2u);
}

TEST_F(ZynppFrames, BandsOfATwoChipFrame) {
  Launch("-st 0 -nx 16 -ny 8 -ndet 2");
  const int width = 16;

  // Whole frame, read band after band into a buffer that holds one band.
  zynpp_header_t offered;
  ASSERT_EQ(client_->Next(offered), 0) << client_->text;
  // The two chips are stacked: 2 bands of 8 rows make one frame of 16.
  EXPECT_EQ(offered.ny, 16);
  EXPECT_EQ(offered.nDet, 2);
  zynpp_header_t h;
  ASSERT_EQ(zynppAckFrame(Data(), &h, Window(1, 1, 0, 0), text_), 0) << text_;
  std::vector<std::uint8_t> band(16 * 8 * 2);
  zynpp_frame_t frame;
  frame.data = band.data();
  frame.size = band.size();
  for (int part = 0; part < 2; ++part) {
    // The offset is a place in the buffer, not in the frame. Each read takes the next 256 bytes
    // from the link, so the same buffer is filled with rows 0 to 7 and then 8 to 15.
    ASSERT_EQ(zynppGetFrameBuf(Data(), &frame, 0, band.size(), text_), 0) << text_;
    EXPECT_TRUE(SamePixels(ExpectedPixels(h.dataType, static_cast<std::uint32_t>(h.counter), width, 0, 16,
                                          Rows(8 * part, 8)),
                           band.data(), band.size()))
        << "band " << part;
  }
  // Both bands together were the whole 512 bytes, so even one more pixel is refused instead of
  // waited for.
  EXPECT_EQ(zynppGetFrameBuf(Data(), &frame, 0, 2, text_), 1) << "the frame has no bytes left";

  // A window of rows taken from each band (negative height).
  std::vector<std::uint8_t> pixels;
  // Row 3 of each band is where the 3 rows start: indices 2, 3 and 4 in the first and 8 + 2 = 10,
  // 11 and 12 in the second. They arrive as one block of 5 x 6 pixels.
  Take(Window(3, 3, 5, -3), h, pixels);
  EXPECT_EQ(h.nx, 5);
  EXPECT_EQ(h.ny, 6);
  EXPECT_EQ(h.nDet, 2);
  EXPECT_EQ(h.startY, 3);
  EXPECT_TRUE(SamePixels(ExpectedPixels(h.dataType, static_cast<std::uint32_t>(h.counter), width, 2, 5,
                                        {2, 3, 4, 10, 11, 12}),
                         pixels.data(), pixels.size()));

  // Band 2 of 2 alone.
  ASSERT_EQ(client_->Next(offered), 0) << client_->text;
  std::vector<std::uint8_t> buffer(16 * 8 * 2);
  frame.data = buffer.data();
  frame.size = buffer.size();
  ASSERT_EQ(zynppAcceptFrameN(Data(), &frame, 2, 2, Window(1, 1, 0, 0), text_), 0) << text_;
  EXPECT_EQ(frame.header.ny, 8);
  // The band keeps its place in the full frame: 8 rows lie before it, so it starts at row 9.
  EXPECT_EQ(frame.header.startY, 9);
  EXPECT_TRUE(SamePixels(ExpectedPixels(frame.header.dataType, static_cast<std::uint32_t>(frame.header.counter),
                                        width, 0, 16, Rows(8, 8)),
                         buffer.data(), buffer.size()));
  EXPECT_EQ(zynppAcceptFrameN(Data(), &frame, 3, 2, Window(1, 1, 0, 0), text_), 1);
}

TEST_F(ZynppFrames, EveryDataTypeFollowsThePattern) {
  Launch("-st 0 -nx 24 -ny 10");
  for (const std::int32_t type : {ZYNPP_TYPE_FLOAT, ZYNPP_TYPE_INT32, ZYNPP_TYPE_INT16, ZYNPP_TYPE_UINT16}) {
    // A parameter travels as an unsigned 32-bit word while the type codes are signed, so the code
    // is converted first.
    Param("DET.SIM.DTYPE", zynppIntWord(type));
    zynpp_header_t h;
    std::vector<std::uint8_t> pixels;
    Take(Window(1, 1, 0, 0), h, pixels);
    EXPECT_EQ(h.dataType, type);
    EXPECT_TRUE(SamePixels(ExpectedPixels(type, static_cast<std::uint32_t>(h.counter), 24, 0, 24, Rows(0, 10)),
                           pixels.data(), pixels.size()))
        << "type " << type;
  }
  // A value the parameter does not take is refused when it is set, before any sync, and the text
  // names both parameter and value.
  EXPECT_EQ(zynppSetParam(Cmd(), "DET.SIM.DTYPE", zynppIntWord(2), text_), 1);
  EXPECT_EQ(text_, "parameter value out of range (DET.SIM.DTYPE=2)");
}

TEST_F(ZynppFrames, OffsetFramesCarryThreeFloats) {
  Launch("-st 0");
  Param("DET.FRAM.OFFSET", 1);
  zynpp_header_t h;
  std::vector<std::uint8_t> pixels;
  // The window is the usual whole frame, but a frame of this type is 3 x 1 whatever the detector
  // size, so 3 floats of 4 bytes give the 12 checked below.
  Take(Window(1, 1, 0, 0), h, pixels, 0x200);
  EXPECT_EQ(h.frameType, 0x200u);
  EXPECT_EQ(h.dataType, ZYNPP_TYPE_FLOAT);
  ASSERT_EQ(pixels.size(), 12u);
  EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_FLOAT, static_cast<std::uint32_t>(h.counter), 3, 0, 3, Rows(0, 1)),
                         pixels.data(), pixels.size()));
}

TEST_F(ZynppFrames, TheSetupIdChangesAtTheSync) {
  Launch("-st 0");
  zynpp_header_t h;
  ASSERT_EQ(zynppSetParam(Cmd(), "DET.SETUPID", zynppIntWord(42), text_), 0) << text_;
  std::uint32_t word = 0;
  ASSERT_EQ(zynppGetParam(Cmd(), "DET.SETUPID", &word, text_), 0) << text_;
  // Reading back returns the value last written, even though the next frame still carries the old
  // one. It is no proof that a setting is in force.
  EXPECT_EQ(word, 42u);
  ASSERT_EQ(client_->Next(h), 0) << client_->text;
  EXPECT_EQ(h.setupId, 0) << "written, not yet in force";
  ASSERT_EQ(zynppParamSync(Cmd(), 20, text_), 0) << text_;
  ASSERT_EQ(client_->Next(h), 0) << client_->text;
  EXPECT_EQ(h.setupId, 42);
  EXPECT_EQ(zynppParamSync(Cmd(), -1, text_), 1);
}

TEST_F(ZynppFrames, GenerationFollowsTheFrameParameters) {
  Launch("-st 0");
  Param("DET.FRAM.SAMPLE", 1);
  zynpp_header_t h;
  ASSERT_EQ(client_->Next(h, 0x40), 0) << client_->text;
  EXPECT_EQ(h.frameType, 0x40u);
  EXPECT_EQ(h.availTypes, 0x42u);
  // Both types of one cycle carry the same counter.
  const int counter = h.counter;
  ASSERT_EQ(client_->Next(h, 0x2), 0) << client_->text;
  EXPECT_EQ(h.frameType, 0x2u);
  // A request made after the SAMPLE frame was offered is answered from a later cycle, so the two
  // replies do not share a counter.
  EXPECT_GT(h.counter, counter);
}

TEST_F(ZynppFrames, ScalingByTheDivisor) {
  Launch("-st 0 -nx 8 -ny 4");
  Param("DET.SIM.DIVISOR", 4);
  zynpp_header_t h;
  std::vector<std::uint8_t> pixels;
  Take(Window(1, 1, 0, 0), h, pixels);
  ASSERT_EQ(h.divisor, 4);
  const auto expected = ExpectedPixels(h.dataType, static_cast<std::uint32_t>(h.counter), 8, 0, 8, Rows(0, 4));

  // Scaling works in place, so each call gets its own copy and `pixels` stays as received.
  std::vector<std::uint8_t> ints = pixels;
  zynpp_frame_t frame{h, ints.data(), ints.size()};
  ASSERT_EQ(zynppScale(&frame), 0);
  EXPECT_EQ(frame.header.divisor, 1);
  EXPECT_EQ(frame.header.dataType, ZYNPP_TYPE_UINT16);
  // Floats take twice the room of 16-bit pixels: the 32 pixels fill 64 bytes on arrival and 128
  // after the conversion, so the buffer has to be that large beforehand.
  std::vector<std::uint8_t> reals(pixels.size() * 2);
  std::copy(pixels.begin(), pixels.end(), reals.begin());
  zynpp_frame_t real{h, reals.data(), reals.size()};
  ASSERT_EQ(zynppScale2Real(&real), 0);
  EXPECT_EQ(real.header.dataType, ZYNPP_TYPE_FLOAT);
  EXPECT_EQ(real.header.divisor, 1);
  for (std::size_t i = 0; i < 32; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, &expected[2 * i], 2);
    std::uint16_t scaled = 0;
    std::memcpy(&scaled, &ints[2 * i], 2);
    // Integer scaling rounds to nearest by adding half the divisor: 5 gives 7 / 4 = 1 and 6 gives
    // 8 / 4 = 2. The conversion to floats keeps the fraction, 1.25 and 1.5.
    EXPECT_EQ(scaled, (v + 2) / 4) << "pixel " << i;
    float f = 0;
    std::memcpy(&f, &reals[4 * i], 4);
    EXPECT_FLOAT_EQ(f, static_cast<float>(v / 4.0)) << "pixel " << i;
  }
}

TEST(ZynppScale, RoundsPerTypeAndRefusesWhatItCannotHold) {
  std::vector<std::int16_t> s16{-7, -6, -5, 5, 6, 7};
  zynpp_frame_t f;
  f.header.dataType = ZYNPP_TYPE_INT16;
  f.header.nx = 6;
  f.header.ny = 1;
  f.header.divisor = 4;
  f.data = s16.data();
  f.size = s16.size() * 2;
  ASSERT_EQ(zynppScale(&f), 0);
  // Halves round away from zero on both sides: 6 / 4 = 1.5 becomes 2 and -6 / 4 becomes -2, while
  // 5 and -5 go to 1 and -1. Adding half the divisor to negative values too would turn -6 into -1.
  EXPECT_EQ(s16, (std::vector<std::int16_t>{-2, -2, -1, 1, 2, 2}));

  f.header.divisor = 0;
  // A zero divisor must not reach a division, so the call succeeds without doing anything.
  ASSERT_EQ(zynppScale(&f), 0);
  EXPECT_EQ(f.header.divisor, 0) << "a divisor of 0 leaves the frame alone";

  std::vector<double> d{3.0, -9.0};
  zynpp_frame_t g;
  g.header.dataType = ZYNPP_TYPE_DOUBLE;
  g.header.nx = 2;
  g.header.ny = 1;
  g.header.divisor = 3;
  g.data = d.data();
  g.size = d.size() * sizeof(double);
  ASSERT_EQ(zynppScale2Real(&g), 0);
  std::array<float, 2> out{};
  // The doubles have been replaced by floats packed at the start of the same memory: the two
  // results fill the first 8 of its 16 bytes, so they are copied out from there.
  std::memcpy(out.data(), d.data(), sizeof out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], -3.0f);

  std::vector<std::uint16_t> small(4);
  zynpp_frame_t h;
  h.header.dataType = ZYNPP_TYPE_UINT16;
  h.header.nx = 4;
  h.header.ny = 1;
  h.data = small.data();
  h.size = small.size() * 2;
  // Four pixels need 16 bytes as floats and the buffer has 8, so the call refuses; the conversion
  // would otherwise write past the end.
  EXPECT_EQ(zynppScale2Real(&h), 1) << "floats need 4 bytes per pixel";
  h.header.dataType = 9;
  // An unknown type code is refused, since the size of its pixels is not known.
  EXPECT_EQ(zynppScale(&h), 1);
}

TEST_F(ZynppFrames, ApplicationData) {
  Launch("-st 0");
  Param("DET.SIM.APPSIZE", 5);
  zynpp_header_t h;
  ASSERT_EQ(client_->Next(h), 0) << client_->text;
  ASSERT_EQ(h.appSize, 5);
  // Byte i is the frame counter plus i, cut to 8 bits, so a counter of 254 would give 254, 255, 0,
  // 1, 2. This ties the data to its own frame.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.appData[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(h.counter + i));
  // The first byte after the 5 that are in use reads as 0.
  EXPECT_EQ(h.appData[5], 0);
}

}  // namespace
