// The AO gain-calibration driver against a camera head whose gain follows
// a known law of the high voltage: whole sequences that must find the true
// voltages of each quadrant (both readout layouts, stale frames in
// between), the point and quadrant selections, the failures (loop limit,
// DV2 limit, frame size, too few pixels, pixels no float holds), the
// configuration and its refusals, the paths, the pixel mask (one a client
// without login named read only as the file judged) and the target and log
// files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zynb/zynbStr.h"
#include "zyndcsAoCalTestKit.h"
#include "zynbStoredNameKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using aocaltest::Rig;
using aocaltest::TrueV2;
using aocaltest::TrueV3;
using zyndcs_test::ScopedEnv;
using zyndcs_test::TempDir;

// Reads the whole file in one piece. A file that cannot be opened yields an empty string rather
// than a failure, so a test notices a missing file only through the line counts or texts it checks
// afterwards.
std::string AoCalSlurp(const std::string& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at newlines and drops them. A newline at the very end adds no extra entry, so "a\n\nb\n"
// gives three lines with the blank one counted. The exact line counts in the target and log tests
// depend on this.
std::vector<std::string> AoCalLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads a number through ValDouble and reports a missing key as a failure that names it. The check
// does not stop the test, so -999 comes back as a value far from every voltage or setting compared
// here, and the comparison that follows fails as well.
double AoCalValue(const zynbPARAM_LIST& list, const std::string& key) {
  double v = -999.0;
  EXPECT_EQ(list.ValDouble(key, v), 0) << key;
  return v;
}

// Builds the keyword under which the driver reports a voltage: Key(2, 3) is DET.AO1.QUAD2.HVCAL3.
// Point 2 is the voltage for gain 10 and point 3 the one for gain 1000.
std::string Key(int q, int point) { return "DET.AO1.QUAD" + std::to_string(q) + ".HVCAL" + std::to_string(point); }

// Slopes near the inverse of the law's slope at each point, a 1 % precision
// and room enough for the corrections.
const char* kConverging = "MAXLOOP 8 HVSTY2 0.4 HVSTY3 0.0015 HVPRC 1 DV 1.5";

// The head starts from 30 V and 40 V on every quadrant, so the sequence has to move each quadrant
// by its own amount: 0.25 V for quadrant 1 and 1 V for quadrant 4 at point 2. Because neighbouring
// quadrants differ by 0.25 V and 0.2 V, assigning pixels to the wrong quadrant would miss the
// tolerances. Running both layouts therefore tests the pixel mapping too.
TEST(AoCal, SequenceFindsTheTrueVoltagesInBothReadoutLayouts) {
  for (int rev : {0, 1}) {
    SCOPED_TRACE(rev);
    Rig rig;
    rig.Camera().Rev(rev);
    ASSERT_EQ(rig.Configure(kConverging), 0) << rig.Driver().ErrMsg();
    ASSERT_EQ(rig.Run(), 0) << rig.Driver().ErrMsg();
    EXPECT_EQ(rig.Driver().Point2Done(), 1);
    EXPECT_EQ(rig.Driver().Point3Done(), 1);
    for (int q = 1; q <= 4; ++q) {
      SCOPED_TRACE(q);
      // The tolerances follow from the 1 % precision. At gain 10 the law rises by about 2.5 per
      // volt, so an error of 0.1 in gain is about 0.04 V. At gain 1000 it rises by about 760 per
      // volt, so an error of 10 is about 0.013 V.
      EXPECT_NEAR(AoCalValue(rig.last, Key(q, 2)), TrueV2(q), 0.05);
      EXPECT_NEAR(AoCalValue(rig.last, Key(q, 3)), TrueV3(q), 0.02);
    }
    // The settings found before the sequence come back.
    std::string naming;
    // These are the values the rig put into the server parameters in NewDriver. During the
    // sequence Apply overwrites them with each step's setup, so they can only return if the driver
    // remembers them and sends them again in its final setup, which Run keeps in last.
    EXPECT_EQ(rig.last.ValString("DET.FRAM.NAMING", naming), 0);
    EXPECT_EQ(naming, "auto");
    EXPECT_EQ(AoCalValue(rig.last, "DET.NDIT"), 7);
    EXPECT_EQ(AoCalValue(rig.last, "DET.SEQ1.DIT"), 0.5);
    const std::string feed = rig.Feed();
    // Both messages are expected after a successful run: the sequence reports its completion and
    // also its termination, so the second one alone does not mean that it was cut short.
    EXPECT_NE(feed.find("calibration sequence completed\n"), std::string::npos);
    EXPECT_NE(feed.find("terminating calibration sequence\n"), std::string::npos);
    EXPECT_EQ(rig.Camera().GainValue(), 1) << "the gain goes back to 1";
  }
}

// Integration time times gain stays constant: 1 s at gain 1, 0.1 s at gain 10 and 0.001 s at gain
// 1000 all give the same product. With the rig's flux of about 15000 ADU per second each image
// then holds about 15000 ADU above the bias, which stays below the 16-bit limit at which Expose
// clips.
TEST(AoCal, ImagesExpectTheSameSignalAtEveryGain) {
  Rig rig;
  ASSERT_EQ(rig.Configure(kConverging), 0);
  ASSERT_EQ(rig.Run(), 0) << rig.Driver().ErrMsg();
  // Stops the test here if there are too few exposures, because the loop below indexes the first
  // four without looking at the size.
  ASSERT_GE(rig.shots.size(), 5U);
  struct Expect {
    const char* file;
    double dit;
    int ndit;
    int skip;
    int gain;
  };
  // 1000 Hz, skip time 4 s, a simulated head (4 bias frames).
  const Expect first[] = {{"CalBias", 0.001, 4, 4000, 1},
                          {"CalX1", 1.0, 10, 4, 1},
                          {"CalX10_1", 0.1, 100, 40, 10},
                          {"CalX10_2", 0.1, 100, 40, 10}};
  // The frame counts can be derived from the integration time. Skipping lasts 4 s, so 4 / 0.1
  // gives 40 skipped frames at gain 10 and 4 / 0.001 gives 4000 for the bias. The gain images add
  // up to 10 s of exposure: 10 frames of 1 s or 100 frames of 0.1 s.
  for (size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(first[i].file);
    EXPECT_EQ(rig.shots[i].file, first[i].file);
    EXPECT_DOUBLE_EQ(rig.shots[i].dit, first[i].dit);
    EXPECT_EQ(rig.shots[i].ndit, first[i].ndit);
    EXPECT_EQ(rig.shots[i].skip, first[i].skip);
    EXPECT_EQ(rig.shots[i].gain, first[i].gain);
  }
  // Searched by name because the number of gain 10 images before it depends on how many
  // corrections that point needed.
  const auto p3 = std::find_if(rig.shots.begin(), rig.shots.end(), [](const auto& s) { return s.file == "CalX1000_1"; });
  ASSERT_NE(p3, rig.shots.end());
  // 1 s divided by gain 1000 is 0.001 s, which is also the frame time at 1000 Hz. Filling 10 s
  // would take 10000 frames, hence the upper limit checked next.
  EXPECT_DOUBLE_EQ(p3->dit, 0.001);
  EXPECT_EQ(p3->ndit, 500) << "10 * FPS limited to 500";
  EXPECT_EQ(p3->skip, 4000);
  EXPECT_EQ(p3->gain, 1000);
  EXPECT_NE(rig.Feed().find("voltage compensation\n"), std::string::npos);
}

TEST(AoCal, FramesOfAnotherSetupOrTypeAreLeftAlone) {
  // A stale frame before every image: had the driver measured it, the
  // bias and gain images would be wrong and the voltages with them.
  Rig rig;
  // Run(true) also checks that each stale frame is answered with -3. Its pixels are a flat 20000,
  // far from the bias level of 1000, so even one of them entering a measurement would shift the
  // voltages.
  ASSERT_EQ(rig.Configure(kConverging), 0);
  ASSERT_EQ(rig.Run(true), 0) << rig.Driver().ErrMsg();
  for (int q = 1; q <= 4; ++q) EXPECT_NEAR(AoCalValue(rig.last, Key(q, 2)), TrueV2(q), 0.05);

  Rig other;
  // Setting the step by hand reaches Process without going through Exec, so each case depends only
  // on the frame information handed over with it.
  other.Driver().step = 2;
  std::vector<int16_t> frame(240 * 240, 1234);
  struct Case {
    const char* what;
    int setupMatch;
    int type;
    int nx;
    int result;
    const char* err;
  };
  // The two kinds of refusal differ in their effect. -3 passes over a frame that does not belong
  // to the step, and the sequence goes on waiting for the right one. -1 is an error that ends the
  // sequence, which is right for a frame of the expected setup and type but of the wrong width.
  const Case cases[] = {{"previous setup", 0, 4, 240, -3, ""},
                        {"other frame type", 1, 2, 240, -3, ""},
                        {"other size", 1, 4, 120, -1, "frame dimension mismatch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(other.Deliver(frame, c.setupMatch, c.type, c.nx), c.result);
    EXPECT_STREQ(other.Driver().ErrMsg(), c.err);
    EXPECT_EQ(other.finfo.bitpix, 16) << "the frame stays as it came";
  }
}

// Frames of 64-bit floats (sums scaled to reals) become the float working
// images; a finite value beyond what a float holds has no float to become
// and is refused, naming the pixel and the value, in every step that
// converts a frame. Values a float holds, its infinities and NaN go through.
TEST(AoCal, DoublePixelsBeyondTheFloatRangeAreRefusedNamingThePixel) {
  // Kept as a double so that the cases can step just past it. The nearest double above it would
  // round back to the largest float in an ordinary conversion, so looking for an infinity after
  // converting would miss it; the comparison has to be made on the double itself.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  struct Case {
    int step;
    double value;  // at pixel (5, 2); every other pixel is 100
    const char* err;
  };
  const Case cases[] = {
      {1, 1e39, "pixel (5, 2) value 1e+39 is beyond the range of a float"},
      {2, -2e300, "pixel (5, 2) value -2e+300 is beyond the range of a float"},
      {3, std::nextafter(kFloatMax, 1e300), "pixel (5, 2) value 3.402823466385289e+38 is beyond the range of a float"},
      {1, kFloatMax, ""},
      {1, -kFloatMax, ""},
      {1, std::numeric_limits<double>::infinity(), ""},
      {1, std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " " + std::to_string(c.value));
    Rig rig;
    rig.Driver().step = c.step;
    std::vector<double> frame(static_cast<size_t>(aocaltest::kSize) * aocaltest::kSize, 100.0);
    // Pixels are named from 1 with the column first. Index 240 + 4 is the fifth pixel of the
    // second row, reported as (5, 2). A value off the diagonal and outside the first row also
    // reveals swapped coordinates or a count from 0.
    frame[static_cast<size_t>(aocaltest::kSize) + 4] = c.value;
    zyndcs_finfo_t finfo;
    finfo.type = 4;
    finfo.setupMatch = 1;
    finfo.nx = aocaltest::kSize;
    finfo.ny = aocaltest::kSize;
    // FITS convention: a negative BITPIX means floating point, so -64 announces doubles. The frame
    // is handed to Process directly because Deliver only packs 16-bit pixels.
    finfo.bitpix = -64;
    const int result = rig.Driver().Process(frame.data(), &finfo);
    EXPECT_STREQ(rig.Driver().ErrMsg(), c.err);
    EXPECT_EQ(result, *c.err == '\0' ? 0 : -1);
  }
}

// Without a MAXLOOP setting the driver measures each point once and has no loop left in which to
// apply a correction. The run therefore fails for both points, yet the measured deviations stay
// available and the voltages remain where they started.
TEST(AoCal, OneLoopMeasuresButNeverCorrects) {
  Rig rig;
  ASSERT_EQ(rig.Configure("HVPRC 1"), 0);
  EXPECT_EQ(rig.Run(), -1);
  EXPECT_STREQ(rig.Driver().ErrMsg(), "precision not reached - gain x10 gain x1000");
  const std::string feed = rig.Feed();
  EXPECT_NE(feed.find("gain x10 precision not reached!\n"), std::string::npos);
  EXPECT_NE(feed.find("gain x1000 precision not reached!\n"), std::string::npos);
  // The absence of this message shows that no voltage was changed on the way, which the unchanged
  // 30 V below confirms for point 2.
  EXPECT_EQ(feed.find("voltage compensation"), std::string::npos);
  for (int q = 1; q <= 4; ++q) {
    EXPECT_DOUBLE_EQ(rig.Driver().Voltage(2, q), 30.0);
    // At 30 V quadrant 1 lies 0.25 V under its true voltage and the law gives a gain of about 9.4
    // instead of 10. The other quadrants lie further below, so the deviation is positive for all
    // four.
    EXPECT_GT(rig.Driver().Deviation(2, q), 0.01) << "measured: the head is below its gain";
  }
}

// Checks a selection from two sides: which images are taken, and which voltage keywords the final
// setup carries. A point that is left out loses its images and its keywords, while a quadrant that
// is left out loses only its keywords, since an image covers the whole detector.
TEST(AoCal, PointAndQuadrantSelectionLimitTheSequence) {
  struct Case {
    const char* config;
    bool point2Images;
    bool point3Images;
    std::vector<int> quadrants;  // those with keywords
    const char* feed;            // a text the feedback must hold
  };
  const Case cases[] = {
      {"POINT 1000", false, true, {1, 2, 3, 4}, ""},
      {"POINT 10", true, false, {1, 2, 3, 4}, ""},
      {"QUADRANT 3", true, true, {3}, "quadrant1 disabled\n"},
      {"QUAD2.CHAN1 F QUAD2.CHAN2 F", true, true, {1, 3, 4}, "quadrant2 disabled\n"},
      {"QUAD4.CHAN2 F", true, true, {1, 2, 3, 4}, "quadrant4 channel 2 disabled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Rig rig;
    ASSERT_EQ(rig.Configure(std::string(kConverging) + " " + c.config), 0) << rig.Driver().ErrMsg();
    ASSERT_EQ(rig.Run(), 0) << rig.Driver().ErrMsg();
    bool saw2 = false;
    bool saw3 = false;
    for (const auto& shot : rig.shots) {
      // The underscore belongs to the prefix: without it "CalX10" would also match the gain 1000
      // images such as CalX1000_1, and the check for the point 10 images would pass wrongly.
      saw2 = saw2 || shot.file.rfind("CalX10_", 0) == 0;
      saw3 = saw3 || shot.file.rfind("CalX1000_", 0) == 0;
    }
    EXPECT_EQ(saw2, c.point2Images);
    EXPECT_EQ(saw3, c.point3Images);
    for (int q = 1; q <= 4; ++q) {
      const bool used = std::find(c.quadrants.begin(), c.quadrants.end(), q) != c.quadrants.end();
      // A keyword must appear exactly when both its quadrant and its point are selected. Quadrant
      // 4 with only channel 2 switched off still counts as used; quadrant 2 drops out because both
      // of its channels are off.
      EXPECT_EQ(rig.last.Get(Key(q, 2)) != nullptr, used && c.point2Images) << q;
      EXPECT_EQ(rig.last.Get(Key(q, 3)) != nullptr, used && c.point3Images) << q;
    }
    EXPECT_NE(rig.Feed().find(c.feed), std::string::npos);
  }
}

// Covers failures that show up only while a sequence runs, so Configure must accept each case
// first. The first two leave out the DV 1.5 of the converging configuration, and a correction then
// exceeds the limit. A quadrant has 120 x 120 = 14400 pixels, so MINPIX 20000 can never be met.
TEST(AoCal, FailuresOfTheCalibrationStep) {
  struct Case {
    const char* config;
    const char* start;  // the error text begins with it
    const char* end;    // and ends with it
  };
  const Case cases[] = {
      {"MAXLOOP 8 HVSTY2 0.4 DV2 0.5", "voltage correction 0.", " V exceeds DV2 limit"},
      {"MAXLOOP 8 HVSTY2 0.4 HVSTY3 0.0015", "voltage correction 0.", " V exceeds DV3 limit"},
      {"MINPIX 20000", "quadrant 1 - not enough valid pixels (n = 14400)", ""},
      {"QUAD1.CHAN1 F QUAD1.CHAN2 F QUAD2.CHAN1 F QUAD2.CHAN2 F QUAD3.CHAN1 F QUAD3.CHAN2 F QUAD4.CHAN1 F QUAD4.CHAN2 F",
       "cannot start calibration - all channels disabled", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Rig rig;
    ASSERT_EQ(rig.Configure(c.config), 0) << rig.Driver().ErrMsg();
    EXPECT_EQ(rig.Run(), -1);
    const std::string err = rig.Driver().ErrMsg();
    EXPECT_EQ(err.rfind(c.start, 0), 0U) << err;
    // The size is compared first because subtracting the length of the ending from a shorter text
    // would wrap around to a huge position and make compare throw.
    EXPECT_TRUE(err.size() >= std::strlen(c.end) && err.compare(err.size() - std::strlen(c.end), std::string::npos, c.end) == 0)
        << err;
    // A failed sequence leaves the step at -1, unlike a completed one, which Run recognises by
    // step 0. The same text that ErrMsg returns must also reach the feedback behind its "failure!"
    // line.
    EXPECT_EQ(rig.Driver().step, -1);
    EXPECT_NE(rig.Feed().find("failure!\n" + err + "\n"), std::string::npos);
    EXPECT_EQ(rig.Camera().ExpAbort(), 0) << "the exposure-abort flag is restored";
  }
}

// Runs the same driver twice with one target. The first run finds no file and writes a complete
// one; the second finds prepared lines and must change only the values that belong to this camera,
// leaving everything else as it was.
TEST(AoCal, TargetFileIsCreatedThenUpdated) {
  TempDir dir;
  const std::string target = dir.Path() / "gain.cfg";
  Rig rig;
  ASSERT_EQ(rig.Configure(std::string(kConverging) + " QUAD2.CHAN1 F QUAD2.CHAN2 F TARGET " + target), 0)
      << rig.Driver().ErrMsg();
  ASSERT_EQ(rig.Run(), 0) << rig.Driver().ErrMsg();
  const std::vector<std::string> created = AoCalLines(AoCalSlurp(target));
  // 16 lines of header including the blank one after it, 6 keywords for three quadrants with two
  // points each, and 3 closing lines. The keywords therefore stand at index 16 to 21, ordered by
  // quadrant and then by point.
  ASSERT_EQ(created.size(), 16U + 6U + 3U);
  EXPECT_EQ(created[0], std::string(77, '#'));
  EXPECT_EQ(created[3], "# \"@(#) $Id$\"");
  EXPECT_EQ(created[7].substr(0, 2), "# ");
  EXPECT_EQ(created[7].substr(created[7].size() - 9), "  created");
  EXPECT_EQ(created[12], "# AO-ZYN Gain Calibration File");
  EXPECT_EQ(created[14], std::string(77, '#'));
  EXPECT_EQ(created[15], "");
  EXPECT_EQ(created[16].rfind("DET.AO1.QUAD1.HVCAL2 ", 0), 0U);
  EXPECT_EQ(created[17].rfind("DET.AO1.QUAD1.HVCAL3 ", 0), 0U);
  EXPECT_EQ(created[18].rfind("DET.AO1.QUAD3.HVCAL2 ", 0), 0U) << "the disabled quadrant 2 gets nothing";
  EXPECT_EQ(created[22], "");
  EXPECT_EQ(created[23], "#");
  EXPECT_EQ(created[24], "# --- oOo ---");

  const std::string before =
      "# calibration of the AO heads\n"
      "   # DET.AO1.QUAD1.HVCAL2 1.0;\n"
      "DET.AO1.QUAD3.HVCAL2 12.000; # kept comment\n"
      "DET.AO2.QUAD1.HVCAL2 5.000;\n"
      "DET.AO1.QUAD4.HVCAL3 1.0;\n";
  { std::ofstream(target) << before; }
  ASSERT_EQ(rig.Run(), 0) << rig.Driver().ErrMsg();
  const std::vector<std::string> updated = AoCalLines(AoCalSlurp(target));
  // Two of the six keywords are replaced in place and the other four are appended after the five
  // existing lines. The exact count also shows that neither the header nor the closing lines are
  // written into a file that already exists.
  ASSERT_EQ(updated.size(), 5U + 4U);
  EXPECT_EQ(updated[0], "# calibration of the AO heads");
  // A keyword behind a comment sign does not count as present, even when indented. The line stays
  // untouched, and the same keyword is among those appended at the end.
  EXPECT_EQ(updated[1], "   # DET.AO1.QUAD1.HVCAL2 1.0;");
  // Only the value changes; what follows the semicolon is kept. A line without a comment still
  // ends with a space behind the semicolon, as the expectation for quadrant 4 below shows.
  EXPECT_EQ(updated[2], zynbFmt("DET.AO1.QUAD3.HVCAL2 %.3f; # kept comment", rig.Driver().Voltage(2, 3)));
  EXPECT_EQ(updated[3], "DET.AO2.QUAD1.HVCAL2 5.000;") << "another camera's keyword";
  EXPECT_EQ(updated[4], zynbFmt("DET.AO1.QUAD4.HVCAL3 %.3f; ", rig.Driver().Voltage(3, 4)));
  const std::vector<std::string> appended = {"DET.AO1.QUAD1.HVCAL2", "DET.AO1.QUAD1.HVCAL3", "DET.AO1.QUAD3.HVCAL3",
                                             "DET.AO1.QUAD4.HVCAL2"};
  for (size_t i = 0; i < appended.size(); ++i) EXPECT_EQ(updated[5 + i].rfind(appended[i] + " ", 0), 0U) << i;
}

TEST(AoCal, LogFileGetsItsHeaderOnlyWhenCreated) {
  TempDir dir;
  const std::string log = dir.Path() / "cal.log";
  Rig rig;
  ASSERT_EQ(rig.Configure(std::string(kConverging) + " COMMENT \"bench 2\" LOG " + log), 0);
  ASSERT_EQ(rig.Run(), 0);
  ASSERT_EQ(rig.Run(), 0);
  const std::vector<std::string> lines = AoCalLines(AoCalSlurp(log));
  // One header and one record for each of the two runs. A second header would make it four lines,
  // and a log rewritten by the second run only two.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].rfind("TimeStamp, COMMENT, QUADRANT, POINT, MAXLOOP, MINPIX, FPS, SKIPTIME, FILTER, THRMIN, THRMAX, "
                           "PIXMASK, QUAD1.HVSTY2, QUAD1.HVPRC2, QUAD2.HVSTY2",
                           0),
            0U)
      << lines[0];
  EXPECT_NE(lines[0].find(", DV2, DV3, QUAD1.HVCAL2, QUAD1.PRCR2, QUAD2.HVCAL2"), std::string::npos);
  const std::string tail = "QUAD4.HVCAL3, QUAD4.PRCR3";
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  // The fields follow the header: the comment in quotes, 0 for all quadrants, 0 for both points, 8
  // loops, 40 pixels at least, 1000 Hz, 4 s of skipping, the filter name and the lower threshold.
  EXPECT_NE(lines[1].find(", \"bench 2\", 0, 0, 8, 40, 1000.0, 4.0, \"MEDIAN\", 10000.000"), std::string::npos) << lines[1];
  // The driver holds the voltages of its latest run, so they are looked for in the second record
  // and not in the first.
  EXPECT_NE(lines[2].find(zynbFmt(", %.3f, ", rig.Driver().Voltage(2, 1))), std::string::npos);
}

// Inside the data directory the target and the log are reached from it
// without a link; those a client without login named never replace or
// extend an existing file: they take the next free version, and the
// feedback names it.
TEST(AoCal, FilesInsideTheDataDirectoryNeverPassALinkNorReplaceForAClientWithoutLogin) {
  TempDir dir;
  const std::string data = dir.Path() / "data";
  const std::string outside = dir.Path() / "outside";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, data + "/out");
  const std::string oldTarget = "DET.AO1.QUAD1.HVCAL2 1.0;\n";
  { std::ofstream(data + "/gain.cfg") << oldTarget; }
  { std::ofstream(data + "/cal.log") << "earlier\n"; }

  Rig anonymous;
  anonymous.Driver().dataDir = data;
  // Puts the driver in the mode for a client without login. The rig sets this field directly, so
  // no server or session takes part in the test.
  anonymous.Driver().newFilesOnly = 1;
  ASSERT_EQ(anonymous.Configure(std::string(kConverging) + " TARGET " + data + "/gain.cfg LOG " + data + "/cal.log"), 0)
      << anonymous.Driver().ErrMsg();
  ASSERT_EQ(anonymous.Run(), 0) << anonymous.Driver().ErrMsg();
  EXPECT_EQ(AoCalSlurp(data + "/gain.cfg"), oldTarget);
  EXPECT_EQ(AoCalSlurp(data + "/cal.log"), "earlier\n");
  // The new version is the old target with its value updated, not a fresh file: its first line is
  // the keyword and not the header. The log's new version, by contrast, starts as a new file and
  // so receives its header.
  EXPECT_EQ(AoCalLines(AoCalSlurp(data + "/gain.v2.cfg")).at(0),
            zynbFmt("DET.AO1.QUAD1.HVCAL2 %.3f; ", anonymous.Driver().Voltage(2, 1)));
  EXPECT_EQ(AoCalLines(AoCalSlurp(data + "/cal.v2.log")).at(0).rfind("TimeStamp, ", 0), 0U);
  EXPECT_NE(anonymous.Feed().find("target file " + data + "/gain.cfg exists, written to " + data + "/gain.v2.cfg\n"),
            std::string::npos);
  EXPECT_NE(anonymous.Feed().find("log-file " + data + "/cal.log exists, writing to " + data + "/cal.v2.log\n"),
            std::string::npos);

  // Anyone's target or log through a link inside the data directory is
  // refused, and nothing reaches the folder the link leads to.
  Rig trusted;
  trusted.Driver().dataDir = data;
  // The two files differ in when a link stops them. A target is refused while configuring, so no
  // sequence can start with it; a log is accepted there and fails only when it is opened, which is
  // reported in the feedback and does not keep the calibration from succeeding.
  EXPECT_EQ(trusted.Configure("TARGET " + data + "/out/gain.cfg"), -1);
  EXPECT_EQ(trusted.Driver().ErrMsg(), "invalid target file - " + data + "/out/gain.cfg passes a symbolic link");
  ASSERT_EQ(trusted.Configure(std::string(kConverging) + " LOG " + data + "/out/cal.log"), 0);
  ASSERT_EQ(trusted.Run(), 0) << trusted.Driver().ErrMsg();
  EXPECT_NE(trusted.Feed().find("Unable to open log-file - " + data + "/out/cal.log passes a symbolic link\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// A target swapped after the configuration took it - for a link to a file
// elsewhere, for a FIFO no one writes - is not read: the sequence ends with
// the reason, no new target carries the other file's lines, and the node
// stays as it was.
TEST(AoCal, ATargetSwappedForALinkOrAFifoIsNotRead) {
  for (const std::string kind : {"symbolic link", "FIFO"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string data = dir.Path() / "data";
    std::filesystem::create_directories(data);
    const std::string secret = "DET.AO1.QUAD1.HVCAL2 1.0; # TOP SECRET\n";
    { std::ofstream(dir.Path() / "secret.cfg") << secret; }
    const std::string target = data + "/gain.cfg";
    { std::ofstream(target) << "# mine\n"; }

    Rig anonymous;
    anonymous.Driver().dataDir = data;
    anonymous.Driver().newFilesOnly = 1;
    ASSERT_EQ(anonymous.Configure(std::string(kConverging) + " TARGET " + target), 0) << anonymous.Driver().ErrMsg();
    // The swap has to come after Configure, which saw a regular file. This leaves the reading at
    // the end of the sequence as the only place where the new node can be noticed.
    std::filesystem::remove(target);
    if (kind == "FIFO") {
      // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
      // here, so a driver that simply opened the target would hang the test instead of failing it.
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(dir.Path() / "secret.cfg", target);
    }
    anonymous.Run();
    const std::string why = kind == "FIFO" ? " is not a regular file" : " is a symbolic link";
    EXPECT_NE(anonymous.Feed().find("unable to read target file - " + target + why), std::string::npos)
        << anonymous.Feed();
    EXPECT_FALSE(std::filesystem::exists(data + "/gain.v2.cfg"));
    // symlink_status looks at the node itself and does not follow it; status would report the
    // regular file behind the link and hide whether the link was replaced.
    EXPECT_EQ(std::filesystem::symlink_status(target).type(),
              kind == "FIFO" ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    EXPECT_EQ(AoCalSlurp(dir.Path() / "secret.cfg"), secret);
  }
}

// Each case puts a valid MINPIX 100 before its faulty key. A driver that applied keys as it read
// them would keep the 100 although it reports an error, and the status printed afterwards would
// differ from the one printed before.
TEST(AoCal, ConfigurationIsCheckedBeforeAnythingChanges) {
  struct Case {
    std::string pairs;
    std::string err;
  };
  // Paths the driver or the camera would keep cut (another file): refused.
  const std::string longPath = "/" + std::string(255, 'p');
  const Case cases[] = {
      {"MINPIX 100 MAXLOOP 0", "number of iterations must be greater than zero"},
      {"MINPIX 100 POINT 7", "invalid calibration point (7)"},
      {"MINPIX 100 QUADRANT 5", "invalid quadrant (5)"},
      {"MINPIX 100 TARGET /nonexistent-dir/t.cfg", "invalid target file - No such file or directory"},
      {"MINPIX 100 FPS nan", "invalid value for FPS (nan)"},
      {"MINPIX 100 QUAD1.CHAN1 maybe", "invalid value for QUAD1.CHAN1 (maybe)"},
      {"MINPIX 100 TARGET " + longPath, "TARGET: file path is too long (256 characters, at most 255)"},
      {"MINPIX 100 LOG " + longPath, "LOG: file path is too long (256 characters, at most 255)"},
      {"MINPIX 100 PIXMASK " + longPath, "PIXMASK: file path is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.substr(0, 40));
    Rig rig;
    zynbPARAM_LIST before;
    rig.Driver().CfgStatus(&before);
    EXPECT_EQ(rig.Configure(c.pairs), -1);
    EXPECT_EQ(rig.Driver().ErrText(), c.err);
    zynbPARAM_LIST after;
    rig.Driver().CfgStatus(&after);
    EXPECT_EQ(after.Print(), before.Print());
  }
}

// Follows one configuration through to the driver's values, the camera's calibration data and the
// status report. It mixes prefixed, plain and foreign keys with values out of range, most of which
// are adjusted and not refused: FPS 0 becomes 0.1, SKIPTIME -1 becomes 0, and DV -2 becomes 2.
TEST(AoCal, ConfigurationKeysAndTheirReport) {
  Rig rig;
  zyndcsAOCAL& d = rig.Driver();
  ASSERT_EQ(rig.Configure("DET.AO1.MAXLOOP 3 DET.AO1.MINPIX 50 MINPIX 10 FPS 0 SKIPTIME -1 FILTER Mean THRMIN -5 "
                          "DV -2 HVSTY2 -0.5 QUAD2.HVPRC 3 QUAD1.CHAN1 F DET.AO2.QUADRANT 9"),
            0)
      << d.ErrMsg();
  EXPECT_EQ(d.MaxLoop(), 3) << "a key behind the camera's own prefix";
  EXPECT_EQ(d.MinPix(), 40) << "the plain key wins, raised to 40";
  EXPECT_EQ(d.Quadrant(), 0) << "another camera's key is not this driver's";
  EXPECT_EQ(d.Filter(), zyndcsAOCAL::kFilterMean);
  EXPECT_EQ(d.ThrMin(), 0.0);
  // One bit for each channel: with channel 1 off only bit 1 for channel 2 remains, giving 2.
  EXPECT_EQ(d.ChannelMask(1), 2);
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(rig.Camera().Cal(q).hvsty[1], 0.5);
  // QUAD2.HVPRC without a point number sets both points of that quadrant, at index 1 for point 2
  // and index 2 for point 3. Quadrant 1 keeps its 5 %.
  EXPECT_EQ(rig.Camera().Cal(2).hvprc[1], 3.0);
  EXPECT_EQ(rig.Camera().Cal(2).hvprc[2], 3.0);
  EXPECT_EQ(rig.Camera().Cal(1).hvprc[1], 5.0);

  zynbPARAM_LIST list;
  d.CfgStatus(&list);
  std::vector<std::string> names;
  for (const zynbPARAM& p : list) names.push_back(p.Name());
  // 13 general keys, 16 slopes and precisions (four quadrants, two points, two values each), 8
  // channel switches and the two limits. The positions checked below follow from it: point 3
  // starts at 13 + 8 = 21 and the channels at 13 + 16 = 29.
  ASSERT_EQ(names.size(), 13U + 16U + 8U + 2U);
  const std::vector<std::string> head = {"COMMENT", "QUADRANT", "POINT",  "MAXLOOP", "MINPIX", "FPS",    "SKIPTIME",
                                         "TARGET",  "LOG",      "FILTER", "THRMIN",  "THRMAX", "PIXMASK"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 13), head);
  EXPECT_EQ(names[13], "QUAD1.HVSTY2");
  EXPECT_EQ(names[14], "QUAD1.HVPRC2");
  EXPECT_EQ(names[21], "QUAD1.HVSTY3");
  EXPECT_EQ(names[29], "QUAD1.CHAN1");
  EXPECT_EQ(names.back(), "DV3");
  EXPECT_EQ(list.Get("FPS")->Get(), "0.1");
  EXPECT_EQ(list.Get("FPS")->Unit(), "Hz");
  EXPECT_EQ(list.Get("SKIPTIME")->Get(), "0.0");
  EXPECT_EQ(list.Get("FILTER")->Get(), "MEAN");
  EXPECT_EQ(list.Get("THRMAX")->Get(), "32000.000") << "a simulated head";
  EXPECT_EQ(list.Get("QUAD1.HVSTY2")->Get(), "0.50000");
  EXPECT_EQ(list.Get("QUAD1.CHAN1")->Get(), "F");
  EXPECT_EQ(list.Get("DV2")->Get(), "2.000");

  // The point gains follow the equalisation values of the selected quadrant.
  rig.Camera().Cal(2).eqOffset = 26.0;
  rig.Camera().Cal(2).eqSlope = 2.0;
  ASSERT_EQ(rig.Configure("QUADRANT 2"), 0);
  // The offset is the first point's gain in dB, and offset times slope the second's. 26 dB gives
  // 10^(26/20), about 20, and 26 * 2 = 52 dB gives about 398. The original 20 dB and slope 3 lead
  // to 10 and 1000 in the same way.
  EXPECT_EQ(d.Point2Gain(), 20);
  EXPECT_EQ(d.Point3Gain(), 398);
  EXPECT_EQ(rig.Configure("POINT 10"), -1) << "the old point gain is gone";
  // POINT takes the gain itself, so the accepted values move with the selected quadrant. The
  // QUADRANT 2 of the earlier call is still in force here, since a configuration changes only the
  // keys it contains.
  EXPECT_EQ(rig.Configure("POINT 398"), 0);
}

TEST(AoCal, PathsResolveByTheirKind) {
  Rig rig;
  zyndcsAOCAL& d = rig.Driver();
  struct Case {
    const char* root;  // INS_ROOT, null: unset
    const char* user;  // INS_USER, null: unset
    const char* cfgDir;
    const char* name;
    const char* cfg;
    const char* misc;
  };
  const Case cases[] = {
      {"/ins", nullptr, "", "none", "", ""},
      {"/ins", nullptr, "", "None", "", ""},
      {"/ins", nullptr, "/cfg/", "./t.cfg", "./t.cfg", "./t.cfg"},
      {"/ins", nullptr, "/cfg/", "/abs/t.cfg", "/abs/t.cfg", "/abs/t.cfg"},
      {"/ins", nullptr, "/cfg/", "t.cfg", "/cfg/t.cfg", "/ins/SYSTEM/MISC/t.cfg"},
      {"/ins", "op", "", "t.cfg", "/ins/op/COMMON/CONFIGFILES/t.cfg", "/ins/op/MISC/t.cfg"},
      {nullptr, "op", "", "t.cfg", ".//COMMON/CONFIGFILES/t.cfg", ".//MISC/t.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv root("INS_ROOT", c.root != nullptr ? std::optional<std::string>(c.root) : std::nullopt);
    ScopedEnv user("INS_USER", c.user != nullptr ? std::optional<std::string>(c.user) : std::nullopt);
    d.cfgDir = c.cfgDir;
    EXPECT_EQ(d.CfgFile(c.name), c.cfg);
    EXPECT_EQ(d.MiscFile(c.name), c.misc);
  }
}

// A FITS image of `nx` x 240 pixels of BITPIX `bitpix`, big-endian, whose
// pixel i is non-zero when i % 3 == 0 (the value 256 for 16/32 bits, so
// only a high-order byte is set).
std::string MaskFile(int bitpix, int nx) {
  std::string header;
  // Pads a header entry to the 80 characters FITS prescribes. The text must not be longer than
  // that, as the unsigned difference would wrap around.
  auto card = [&](const std::string& text) { header += text + std::string(80 - text.size(), ' '); };
  card("SIMPLE  =                    T");
  card(zynbFmt("BITPIX  = %20d", bitpix));
  card("NAXIS   =                    2");
  card(zynbFmt("NAXIS1  = %20d", nx));
  card("NAXIS2  =                  240");
  card("END");
  // FITS files are made of blocks of 2880 bytes. The six cards take 480 bytes, so spaces fill the
  // rest and the data starts exactly at byte 2880, which the mask test with swapped files relies
  // on.
  header.resize(2880, ' ');
  const int bytes = (bitpix < 0 ? -bitpix : bitpix) / 8;
  std::string data(static_cast<size_t>(nx) * 240 * static_cast<size_t>(bytes), '\0');
  // Sets the second lowest byte of a big-endian pixel: offset 0 of two bytes or offset 2 of four,
  // which is 256 in both cases. A reader that looked only at the lowest byte would take these
  // pixels for zero. With one byte per pixel the value is simply 1.
  for (size_t i = 0; i < static_cast<size_t>(nx) * 240; i += 3) data[i * static_cast<size_t>(bytes) + (bytes > 1 ? static_cast<size_t>(bytes) - 2 : 0)] = 1;
  // Rounds the data up to whole blocks. 240 x 240 single bytes are 57600, exactly 20 blocks, so
  // nothing is added there.
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  return header + data;
}

TEST(AoCal, PixelMaskFromFitsFiles) {
  TempDir dir;
  struct Case {
    int bitpix;
    int nx;
    const char* err;
  };
  const Case cases[] = {{8, 240, ""},
                        {16, 240, ""},
                        {32, 240, ""},
                        {16, 120, "pixel-mask dimension mismatch"},
                        {-32, 240, "invalid pixel-mask (BITPIX = -32)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitpix);
    Rig rig;
    const std::string file = dir.Path() / zynbFmt("mask%d_%d.fits", c.bitpix < 0 ? -c.bitpix : c.bitpix, c.nx);
    { std::ofstream(file, std::ios::binary) << MaskFile(c.bitpix, c.nx); }
    // Configuring only stores the name, which the camera then reports. The contents are judged in
    // LoadPixelMask, so even the masks that end in an error pass this line.
    ASSERT_EQ(rig.Configure("PIXMASK " + file), 0) << rig.Driver().ErrMsg();
    EXPECT_EQ(rig.Camera().PixMask(), file);
    const int result = rig.Driver().LoadPixelMask();
    EXPECT_STREQ(rig.Driver().ErrMsg(), c.err);
    if (*c.err != '\0') {
      EXPECT_EQ(result, -1);
      continue;
    }
    ASSERT_EQ(result, 0);
    const std::vector<uint8_t>& mask = rig.Driver().PixelMask();
    int used = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      // Any non-zero pixel becomes 1, so the mask can be summed to count the pixels in use,
      // whatever the file's BITPIX.
      EXPECT_EQ(mask[i], i % 3 == 0 ? 1 : 0) << i;
      used += mask[i];
      // One wrong pixel usually means thousands, so the loop ends at the first failure to keep the
      // output readable.
      if (HasFailure()) break;
    }
    EXPECT_EQ(used, 240 * 240 / 3);
  }

  // A mask file that is no FITS file, and one that is not a plain file.
  Rig rig;
  const std::string text = dir.Path() / "plain.txt";
  { std::ofstream(text) << "no mask here"; }
  ASSERT_EQ(rig.Configure("PIXMASK " + text), 0);
  EXPECT_EQ(rig.Driver().LoadPixelMask(), -1);
  EXPECT_STREQ(rig.Driver().ErrMsg(), "not a FITS file");
  ASSERT_EQ(rig.Configure("PIXMASK " + dir.Path().string()), 0);
  EXPECT_EQ(rig.Driver().LoadPixelMask(), -1);
  EXPECT_STREQ(rig.Driver().ErrMsg(), "invalid pixel-mask file - not a regular file");
}

// A mask a client without login named is judged again when the
// calibration's start reads it: a new version or a link within its folder
// is read, a link out of the folder is refused with the rule's reason, and
// its pixels are not taken. A logged-in client's name is read by its name.
TEST(AoCal, AMaskNamedWithoutLoginIsJudgedAgainWhenItIsRead) {
  using zynb_stored::Swap;
  const auto& cases = zynb_stored::kStoredCases;
  // The swapped-in mask takes every pixel; the judged one a third.
  std::string everyPixel = MaskFile(8, 240);
  // Fills the 57600 data bytes behind the header block. The number of pixels in use then tells
  // which file was read: 19200 for the original mask and 57600 for the swapped one.
  std::fill(everyPixel.begin() + 2880, everyPixel.begin() + 2880 + 240 * 240, '\1');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Rig rig;
    const std::string file = dir.Path() / "mask.fits";
    { std::ofstream(file, std::ios::binary) << MaskFile(8, 240); }
    zynb_stored::NameSet(file, c.anonymous, [&] { ASSERT_EQ(rig.Configure("PIXMASK " + file), 0); });
    // Swapped between naming and loading, so that a judgement made only when the name was set
    // would not notice the change.
    zynb_stored::SwapStored(file, c.swap, everyPixel);
    const int result = rig.Driver().LoadPixelMask();
    const std::vector<uint8_t>& mask = rig.Driver().PixelMask();
    const long used = std::count(mask.begin(), mask.end(), 1);
    if (c.refused) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(std::string(rig.Driver().ErrMsg()), "cannot access pixel-mask file - " + zynb_stored::Refusal(file));
      // A refusal must also leave no pixels behind: an error that came after the mask had been
      // filled would otherwise go unseen.
      EXPECT_EQ(used, 0);
    } else {
      ASSERT_EQ(result, 0) << rig.Driver().ErrMsg();
      EXPECT_EQ(used, c.swap == Swap::kNone ? 240 * 240 / 3 : 240 * 240);
    }
  }
}

// Checks the factory from the bottom up: without a controller, with a controller that has no head,
// and then with two heads. Each refusal returns a null driver and leaves the reason in errText.
TEST(AoCal, FactoryMakesTheDriverForTheNumberedHead) {
  zyndcsCTRL ctrl;
  zyndcs_system_t system;
  zyndcsAOCAL_FACTORY factory;
  EXPECT_TRUE(factory.Make("aocal", system, zynb_fb_t{}) == nullptr);
  EXPECT_EQ(factory.errText, "no controller instance");
  system.controller = &ctrl;
  EXPECT_TRUE(factory.Make("aocal", system, zynb_fb_t{}) == nullptr);
  // The range is built from the number of heads, so an empty controller reports [1,0], a range
  // that no number can satisfy.
  EXPECT_EQ(factory.errText, "AO camera instance out of range [1,0]");

  // With two heads filed the number behind "aocal" picks the head; no
  // number, or letters, mean the first one.
  zyndcsAO* first = nullptr;
  zyndcsAO* second = nullptr;
  for (zyndcsAO** head : {&first, &second}) {
    // The pointer is noted before File takes ownership of the head. The controller keeps both
    // heads alive for the rest of the test, which allows comparing them by address below.
    auto made = std::make_unique<zyndcsAO>(zynb_route_t(1));
    *head = made.get();
    ASSERT_EQ(ctrl.File(ctrl.ao, std::move(made), "AO camera"), 0) << ctrl.ErrMsg();
  }
  const struct {
    const char* name;
    zyndcsAO* head;  // null: refused with `text`
    const char* text;
  } cases[] = {
      {"aocal", first, ""},
      {"aocal1", first, ""},
      {"aocalx", first, ""},
      {"aocal2", second, ""},
      {"aocal0", nullptr, "AO camera instance out of range [1,2]"},
      {"aocal3", nullptr, "AO camera instance out of range [1,2]"},
      {"aocal-1", nullptr, "AO camera instance out of range [1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a text left by an earlier refusal cannot pass for the one
    // expected now.
    factory.errText.clear();
    std::unique_ptr<zyndcsEXPDRV> driver = factory.Make(c.name, system, zynb_fb_t{});
    if (c.head == nullptr) {
      EXPECT_TRUE(driver == nullptr);
      EXPECT_EQ(factory.errText, c.text);
      continue;
    }
    ASSERT_TRUE(driver != nullptr) << factory.errText;
    EXPECT_EQ(driver->ready, 1);
    // The factory returns the general driver type, so the cast both proves which driver was made
    // and gives access to its camera. Comparing the address shows that the right head was picked,
    // as the two are built alike.
    auto* aocal = dynamic_cast<zyndcsAOCAL*>(driver.get());
    ASSERT_TRUE(aocal != nullptr);
    EXPECT_EQ(aocal->Camera(), c.head);
  }
}

}  // namespace
