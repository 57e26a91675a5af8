// The data connection client without a process: configuration, the pixel
// rules, the 16-bit conversion of a frame record, and the failures of a
// client that is not connected.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ_DATA.h"

namespace {

TEST(zyndcsACQ_DATA, FrameIdxAndBitPix) {
  // The index is the position of the lowest set bit: 6 is binary 110 and gives 1, not 2. Type 0
  // has no bit set and gives -1, and 0x80000000 checks that the top bit still counts as bit 31.
  const std::pair<uint32_t, int> indexes[] = {{0, -1}, {1, 0}, {2, 1}, {6, 1}, {0x200, 9}, {0x80000000u, 31}};
  for (const auto& [type, index] : indexes) EXPECT_EQ(zyndcsACQ_DATA::FrameIdx(type), index) << type;

  // Codes 1 to 7 have their own BITPIX value; 0, 8 and -1 lie outside that range and fall back to
  // 8, the value code 6 also gives.
  const std::pair<int, int> bitpix[] = {{1, -32}, {2, -64}, {3, 16}, {4, 32}, {5, 64},
                                        {6, 8},   {7, -16}, {0, 8},  {8, 8},  {-1, 8}};
  for (const auto& [type, value] : bitpix) EXPECT_EQ(zyndcsACQ_DATA::BitPix(type), value) << type;

  zyndcsACQ_DATA data;  // no current frame
  EXPECT_FALSE(data.Valid());
  EXPECT_EQ(data.DatumSize(), 0);
  EXPECT_EQ(data.NumPix(), 0);
  EXPECT_EQ(data.FrameSize(), 0);
  EXPECT_EQ(data.FrameIdx(), -1);
}

TEST(zyndcsACQ_DATA, Configure) {
  zyndcsACQ_DATA data;
  zyndcs_acq_cfg_t rec;
  rec.host = "acqhost";
  rec.dataPort = 4711;
  rec.cmdPort = -5;
  rec.transfer = 2;
  rec.dev[0] = "/dev/dma7";
  rec.dev[3] = "/dev/extra";
  // connect and name get values that differ from the client's own, 1 and an empty name, so that
  // copying them by mistake would show in the checks below.
  rec.connect = 0;
  rec.name = "ignored";
  data.Configure(rec);
  EXPECT_EQ(data.Cfg()->host, "acqhost");
  EXPECT_EQ(data.Cfg()->dataPort, 4711);
  EXPECT_EQ(data.Cfg()->cmdPort, 0);  // negative ports count as 0
  EXPECT_EQ(data.Cfg()->transfer, 2);
  EXPECT_EQ(data.Cfg()->dev[0], "/dev/dma7");
  EXPECT_EQ(data.Cfg()->dev[3], "/dev/extra");
  EXPECT_EQ(data.Cfg()->connect, 1);  // not taken over
  EXPECT_EQ(data.Cfg()->name, "");

  // An empty host or first device keeps the previous one; devices 2-12 are
  // always taken over.
  zyndcs_acq_cfg_t again;
  again.host.clear();
  again.dev[0].clear();
  again.dataPort = -1;
  data.Configure(again);
  EXPECT_EQ(data.Cfg()->host, "acqhost");
  EXPECT_EQ(data.Cfg()->dev[0], "/dev/dma7");
  // The new record leaves this device empty, so "/dev/extra" from the first call is wiped.
  EXPECT_EQ(data.Cfg()->dev[3], "");
  // A negative port does not mean "keep": 4711 is replaced by 0.
  EXPECT_EQ(data.Cfg()->dataPort, 0);
}

TEST(zyndcsACQ_DATA, FailuresWithoutAConnection) {
  zyndcsACQ_DATA data;
  struct Case {
    const char* what;
    int (*call)(zyndcsACQ_DATA&);
    const char* error;
  };
  const Case cases[] = {
      {"request", [](zyndcsACQ_DATA& d) { return d.Request(); }, "data connection not open"},
      {"request types", [](zyndcsACQ_DATA& d) { return d.Request(2); }, "data connection not open"},
      {"retransmit", [](zyndcsACQ_DATA& d) { return d.Retransmit(); }, "data connection not open"},
      {"wait", [](zyndcsACQ_DATA& d) { return d.Wait(); }, "data connection not open"},
      {"receive", [](zyndcsACQ_DATA& d) {
         // A real buffer is passed so that the NULL check cannot answer first and the missing
         // connection is what gets reported.
         std::vector<char> buffer(16);
         return d.Receive(buffer.data(), 0, buffer.size());
       }, "data connection not open"},
      {"receive into null", [](zyndcsACQ_DATA& d) { return d.Receive(static_cast<void*>(nullptr), 0, 4); },
       "invalid data buffer (NULL)"},
      {"frame into null", [](zyndcsACQ_DATA& d) { return d.GetFrame(nullptr, 0, 0); }, "invalid data buffer (NULL)"},
      {"kill client 0", [](zyndcsACQ_DATA& d) { return d.Kill(0); }, "invalid data-client id"},
  };
  for (const Case& c : cases) {
    // Several cases expect the same text, so without this a call that failed without writing its
    // reason would pass on the text of the case before.
    data.ClearErr();
    EXPECT_NE(c.call(data), data.Success()) << c.what;
    // The client is closed in all cases, yet a NULL buffer and client id 0 are reported as such:
    // arguments are checked before the connection.
    EXPECT_EQ(data.ErrText(), c.error) << c.what;
  }
  // The stored request survives a failed send.
  data.SetRequest(0x40, 3, 4, 5, 6);
  EXPECT_NE(data.Request(), data.Success());
  // A send that failed must not count as a request still waiting for its frame.
  EXPECT_FALSE(data.RequestPending());
  EXPECT_EQ(data.Close(), data.Success());  // never opened
  // 0 has no type bit set, so it can stand for "not found"; the reason is in the error text.
  EXPECT_EQ(data.FrameType("DIT"), 0u);
  EXPECT_EQ(data.ErrText(), "frame type <DIT> is not declared");
  EXPECT_EQ(data.FrameName(2), "");
  EXPECT_EQ(data.FrameParam("DIT"), "");
}

std::vector<uint8_t> Pixels16(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  // The bytes keep the host's byte order, the same order in which the expected values are built
  // for comparison.
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(zyndcsACQ_DATA, Cv16OfAFrameRecord) {
  zyndcsACQ_DATA data;
  zyndcs_finfo_t fi;
  fi.bitpix = -16;
  fi.bzero = 0.0;
  fi.nx = 3;
  fi.ny = 1;
  std::vector<uint8_t> pixels = Pixels16({0, 65535, 1});
  ASSERT_EQ(data.Cv16(pixels.data(), pixels.size(), &fi), data.Success());
  // Unsigned pixels become signed ones by subtracting 32768, which flips the top bit. 0 becomes
  // -32768, whose bit pattern reads as 32768 here; 65535 becomes 32767, and 1 becomes -32767, read
  // as 32769. Adding BZERO 32768 gives the old values back.
  EXPECT_EQ(pixels, Pixels16({32768, 32767, 32769}));
  EXPECT_EQ(fi.bitpix, 16);
  EXPECT_EQ(fi.bzero, 32768.0);
  // A second call finds BITPIX 16 and does nothing.
  ASSERT_EQ(data.Cv16(pixels.data(), pixels.size(), &fi), data.Success());
  // Flipping the top bit again would restore the unsigned values, so BITPIX 16 in the record is
  // what protects converted pixels.
  EXPECT_EQ(pixels, Pixels16({32768, 32767, 32769}));
  EXPECT_EQ(fi.bzero, 32768.0);

  // A buffer smaller than the record says is refused and left alone.
  fi.bitpix = -16;
  // 4 x 1 pixels need 8 bytes, but the buffer still holds 6.
  fi.nx = 4;
  EXPECT_NE(data.Cv16(pixels.data(), pixels.size(), &fi), data.Success());
  EXPECT_EQ(data.ErrText(), "buffer of 6 bytes is too small for 4 16-bit pixels");
  // The record must go on describing the pixels as they are, so a refused call may change neither
  // of them.
  EXPECT_EQ(fi.bitpix, -16);
  EXPECT_EQ(pixels, Pixels16({32768, 32767, 32769}));
}

}  // namespace
