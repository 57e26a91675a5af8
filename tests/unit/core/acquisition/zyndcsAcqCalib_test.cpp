// Calibration-frame uploads into the simulated process (which reports each
// buffer's size, sync state and FNV-1a hash through "uploads"):
// - dark and flat frames of integer type arrive as floats (16 and 32 bits),
//   float frames and the bad-pixel mask as they are in the file;
// - a file of an unsupported BITPIX, a header claiming a plane too large
//   for any buffer, or NAXIS 1 fail with their text and keep the name;
// - a frame larger than the process reserved (402) counts as uploaded for
//   the remembered frames and fails a plain upload;
// - "none" clears the name without contacting a process; a relaunch uploads
//   the remembered frames again, a frame named without login only while its
//   name leads to the file judged when it was set.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbFitsPlaneKit.h"
#include "zynbStoredNameKit.h"
#include "zynbTempDir.h"
#include "zyndcsAcqKit.h"

namespace {

using zyndcs_acqtest::SimAcq;

std::string Uploads(zyndcsACQ& acq) {
  std::string reply;
  EXPECT_EQ(acq.Cmd("uploads", reply), acq.Success()) << acq.ErrMsg();
  return reply;
}

std::string Line(int id, const void* bytes, size_t n) {
  char text[96];
  std::snprintf(text, sizeof text, "id=%d bytes=%zu synced=1 fnv=%016llx", id, n,
                static_cast<unsigned long long>(zynbfitskit::Fnv(bytes, n)));
  return text;
}

// A 4 x 3 frame of the given BITPIX: its file and the bytes the process
// must receive for buffer `id`.
struct AcqCalibFrame {
  std::string file;
  std::vector<uint8_t> expected;
};

template <class T>
AcqCalibFrame AcqCalibMake(int bitpix, bool toFloat) {
  std::vector<T> v(12);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(static_cast<int>(i) * 1000 - 3000);
  AcqCalibFrame f;
  f.file = zynbfitskit::File(bitpix, 4, 3, v.data(), v.size() * sizeof(T));
  if (toFloat) {
    for (const T x : v) {
      const float fl = static_cast<float>(x);
      const auto* p = reinterpret_cast<const uint8_t*>(&fl);
      f.expected.insert(f.expected.end(), p, p + sizeof fl);
    }
  } else {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    f.expected.assign(p, p + v.size() * sizeof(T));
  }
  return f;
}

TEST(AcqCalib, UploadsConvertIntegerDarkAndFlatFramesToFloat) {
  SimAcq sim;
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  zynbTempDir dir;
  const struct {
    const char* what;
    int id;
    int (zyndcsACQ::*op)(const char*);
    int bitpix;
  } cases[] = {
      {"dark16", 4, &zyndcsACQ::DarkFrame, 16},  {"dark32", 4, &zyndcsACQ::DarkFrame, 32},
      {"darkf", 4, &zyndcsACQ::DarkFrame, -32},  {"flat16", 1, &zyndcsACQ::FlatField, 16},
      {"flat32", 1, &zyndcsACQ::FlatField, 32},  {"flatd", 1, &zyndcsACQ::FlatField, -64},
      {"mask16", 2, &zyndcsACQ::BadPixMask, 16}, {"mask32", 2, &zyndcsACQ::BadPixMask, 32},
  };
  for (const auto& c : cases) {
    const bool calib = c.id != 2;
    AcqCalibFrame f = c.bitpix == 16   ? AcqCalibMake<int16_t>(16, calib)
              : c.bitpix == 32 ? AcqCalibMake<int32_t>(32, calib)
              : c.bitpix == -32 ? AcqCalibMake<float>(-32, false)
                                : AcqCalibMake<double>(-64, false);
    const std::string path = dir.Write(std::string(c.what) + ".fits", f.file);
    ASSERT_EQ((sim.acq.get()->*c.op)(path.c_str()), sim.acq->Success()) << c.what << ": " << sim.acq->ErrMsg();
    EXPECT_NE(Uploads(*sim.acq).find(Line(c.id, f.expected.data(), f.expected.size())), std::string::npos)
        << c.what << ": " << Uploads(*sim.acq);
  }
  EXPECT_EQ(sim.acq->darkFile, dir.Path("darkf.fits"));
}

TEST(AcqCalib, BadFilesFailAndKeepTheRememberedName) {
  SimAcq sim;
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  zynbTempDir dir;
  AcqCalibFrame good = AcqCalibMake<int16_t>(16, true);
  const std::string kept = dir.Write("good.fits", good.file);
  ASSERT_EQ(sim.acq->FlatField(kept.c_str()), sim.acq->Success()) << sim.acq->ErrMsg();
  const std::vector<uint8_t> bytes(16, 1);
  const std::string pad(2880, '\0');
  const struct {
    const char* name;
    std::string content;
    const char* expected;
  } cases[] = {
      {"b8.fits", zynbfitskit::File(8, 4, 4, bytes.data(), bytes.size()), "format BITPIX=8 is not supported"},
      {"huge.fits", zynbfitskit::Header(16, {100000, 100000}) + pad, "invalid image dimensions"},
      {"line.fits", zynbfitskit::Header(16, {16}, 1) + pad, "invalid image dimensions"},
      {"text.fits", "not a FITS file\n", "no END card"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, c.content);
    EXPECT_NE(sim.acq->FlatField(path.c_str()), sim.acq->Success()) << c.name;
    EXPECT_NE(std::string(sim.acq->ErrMsg()).find(c.expected), std::string::npos) << sim.acq->ErrMsg();
    EXPECT_EQ(sim.acq->flatFile, kept) << c.name;
  }
  EXPECT_NE(sim.acq->FlatField(dir.Path("missing.fits").c_str()), sim.acq->Success());
  EXPECT_EQ(sim.acq->flatFile, kept);
  // A name longer than the module holds: cut, it would be another file
  // (here one that exists and reads well).
  const std::string cut = dir.Write(std::string(255 - dir.Path("").size(), 'c'), good.file);
  ASSERT_EQ(cut.size(), 255u);
  EXPECT_NE(sim.acq->FlatField((cut + "x").c_str()), sim.acq->Success());
  EXPECT_STREQ(sim.acq->ErrMsg(), "file name is too long (256 characters, at most 255)");
  EXPECT_EQ(sim.acq->flatFile, kept);
  // The buffer still holds the good frame.
  EXPECT_NE(Uploads(*sim.acq).find(Line(1, good.expected.data(), good.expected.size())), std::string::npos);
}

TEST(AcqCalib, NoRoomIsToleratedForCalibrationFramesOnly) {
  SimAcq sim;
  // The process reserves 4 bytes per pixel of its 8 x 8 frame; a frame of
  // doubles needs twice that.
  sim.acq->extraOpts = "-st 0 -nx 8 -ny 8";
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  zynbTempDir dir;
  const std::vector<double> v(64, 1.5);
  const std::string path = dir.Write("big.fits", zynbfitskit::File(-64, 8, 8, v.data(), v.size() * 8));
  EXPECT_EQ(sim.acq->DarkFrame(path.c_str()), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(sim.acq->darkFile, path);
  EXPECT_NE(sim.acq->UploadFits(4, path.c_str(), 0), sim.acq->Success());
  EXPECT_STREQ(sim.acq->ErrMsg(), "not enough space reserved (size = 512 bytes)");
  EXPECT_EQ(Uploads(*sim.acq), "no uploads");
}

TEST(AcqCalib, NoneClearsWithoutAProcessAndRelaunchUploadsAgain) {
  SimAcq sim;
  zynbTempDir dir;
  AcqCalibFrame mask = AcqCalibMake<int32_t>(32, false);
  const std::string path = dir.Write("mask.fits", mask.file);
  sim.acq->darkFile = "/nowhere/dark.fits";
  for (const char* none : {"None", "none", "NONE"}) {
    EXPECT_EQ(sim.acq->DarkFrame(none), sim.acq->Success()) << none;
    EXPECT_EQ(sim.acq->darkFile, "");
    sim.acq->darkFile = "x";
  }
  EXPECT_EQ(sim.acq->DarkFrame(nullptr), sim.acq->Success());
  // Remembered while idle, uploaded by the launch.
  ASSERT_EQ(sim.acq->BadPixMask(path.c_str()), sim.acq->Success());
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(Uploads(*sim.acq), Line(2, mask.expected.data(), mask.expected.size()));
  ASSERT_EQ(sim.acq->Exec(), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(Uploads(*sim.acq), Line(2, mask.expected.data(), mask.expected.size()));
  // Clearing reaches the process.
  EXPECT_EQ(sim.acq->BadPixMask("none"), sim.acq->Success());
  EXPECT_EQ(Uploads(*sim.acq), "no uploads");
  EXPECT_EQ(sim.acq->Clear(4), sim.acq->Success());
}

// A frame a client without login named is judged again at each relaunch
// that uploads it: a new version or a link within its folder is uploaded,
// a link out of the folder is refused with the rule's reason, and nothing
// of it reaches the process. A logged-in client's name is read by its name.
TEST(AcqCalib, ARelaunchJudgesAFrameNamedWithoutLoginAgain) {
  using zynb_stored::Swap;
  const auto& cases = zynb_stored::kStoredCases;
  const struct {
    int id;
    int (zyndcsACQ::*op)(const char*);
    const char* key;
  } frames[] = {{4, &zyndcsACQ::DarkFrame, "DARK"}, {1, &zyndcsACQ::FlatField, "FLAT"},
                {2, &zyndcsACQ::BadPixMask, "BPIXMASK"}};
  const AcqCalibFrame judged = AcqCalibMake<float>(-32, false);
  const std::vector<float> other(12, 7.0F);
  AcqCalibFrame swapped;
  swapped.file = zynbfitskit::File(-32, 4, 3, other.data(), other.size() * sizeof(float));
  const auto* bytes = reinterpret_cast<const uint8_t*>(other.data());
  swapped.expected.assign(bytes, bytes + other.size() * sizeof(float));
  for (const auto& c : cases) {
    for (const auto& f : frames) {
      SCOPED_TRACE(std::string(c.what) + ", " + f.key);
      SimAcq sim;
      ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
      zynbTempDir dir;
      const std::string path = dir.Write("frame.fits", judged.file);
      zynb_stored::NameSet(path, c.anonymous, [&] {
        ASSERT_EQ((sim.acq.get()->*f.op)(path.c_str()), sim.acq->Success()) << sim.acq->ErrMsg();
      });
      zynb_stored::SwapStored(path, c.swap, swapped.file);
      ASSERT_EQ(sim.acq->Exec(), sim.acq->Success()) << sim.acq->ErrMsg();
      const AcqCalibFrame& read = c.swap == Swap::kNone ? judged : swapped;
      if (c.refused) {
        EXPECT_EQ(Uploads(*sim.acq), "no uploads");
        EXPECT_NE(std::string(sim.acq->ErrMsg()).find(zynb_stored::Refusal(path)), std::string::npos)
            << sim.acq->ErrMsg();
      } else {
        EXPECT_EQ(Uploads(*sim.acq), Line(f.id, read.expected.data(), read.expected.size()));
      }
    }
  }
}

}  // namespace
