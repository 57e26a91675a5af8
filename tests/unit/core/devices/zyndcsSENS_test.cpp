// Sensor conversions: every chip's raw words against hand-computed values
// (bits outside a reading ignored, humidity limited to 0..100, negative
// MPL3115A2 temperatures), each class's name, unit, prefix and format, the
// MPL115A fixed-point compensation against a reference, its refusal above
// 200 kPa and its coefficient-change lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSENS.h"
#include "zyndcsSensTestKit.h"

namespace {

using Raw = std::array<int, 6>;
using SensorMpl115Make = std::function<std::unique_ptr<zyndcsSENS>()>;

template <class T>
SensorMpl115Make Maker() {
  return [] { return std::make_unique<T>(0); };
}

struct Conversion {
  const char* what;
  SensorMpl115Make make;
  Raw raw;
  double expected;
};

TEST(SensorConversion, RawWordsGiveHandComputedValues) {
  const std::vector<Conversion> table = {
      // SHTx temperature: -39.65 + 0.01 s, s = bits 0-13.
      {"SHTx T s=0x3FFF", Maker<zyndcsSHTx_TEMP>(), {0x3FFF}, 124.18},
      {"SHTx T bits 14-31 ignored", Maker<zyndcsSHTx_TEMP>(), {-1}, 124.18},
      {"SHTx T s=0 with bits 14-15", Maker<zyndcsSHTx_TEMP>(), {0xC000}, -39.65},
      {"SHTx T s=6465, humidity bits set", Maker<zyndcsSHTx_TEMP>(), {0x0D481941}, 25.00},
      // SHTx humidity: -4 + 0.0405 s - 2.8e-6 s^2, s = bits 16-27, to 0..100.
      {"SHTx RH s=3400 (101.33)", Maker<zyndcsSHTx_RHUM>(), {3400 << 16}, 100.00},
      {"SHTx RH s=4095 (114.9)", Maker<zyndcsSHTx_RHUM>(), {0x0FFF0000}, 100.00},
      {"SHTx RH s=0 (-4)", Maker<zyndcsSHTx_RHUM>(), {0x0000FFFF}, 0.00},
      {"SHTx RH s=99 (-0.0179)", Maker<zyndcsSHTx_RHUM>(), {99 << 16}, 0.00},
      {"SHTx RH s=100 (0.022)", Maker<zyndcsSHTx_RHUM>(), {100 << 16}, 0.02},
      {"SHTx RH s=1000, bits 28-31 and 0-15 set", Maker<zyndcsSHTx_RHUM>(),
       {static_cast<int>(0xF3E8FFFFu)}, 33.70},
      {"SHTx RH s=2000", Maker<zyndcsSHTx_RHUM>(), {2000 << 16}, 65.80},
      // SHT31 temperature: 175 s / 65535 - 45, s = byte raw[0] : byte raw[1].
      {"SHT31 T 0x6666 (0.4 of full scale)", Maker<zyndcsSHT31_TEMP>(), {0x66, 0x66}, 25.00},
      {"SHT31 T upper bits ignored", Maker<zyndcsSHT31_TEMP>(), {0x7166, 0xABCD66}, 25.00},
      {"SHT31 T 0", Maker<zyndcsSHT31_TEMP>(), {0, 0}, -45.00},
      {"SHT31 T 0xFFFF", Maker<zyndcsSHT31_TEMP>(), {0xFF, 0xFF}, 130.00},
      {"SHT31 T 0x8000 (87.5013 - 45)", Maker<zyndcsSHT31_TEMP>(), {0x80, 0x00}, 42.50},
      // SHT31 humidity: 100 s / 65535, s = byte raw[3] : byte raw[4].
      {"SHT31 RH 0x3333", Maker<zyndcsSHT31_RHUM>(), {0x11, 0x22, 0x44, 0x33, 0x33}, 20.00},
      {"SHT31 RH 0xFFFF", Maker<zyndcsSHT31_RHUM>(), {0, 0, 0, 0x1FF, 0x2FF}, 100.00},
      {"SHT31 RH 0x8000 (50.00076)", Maker<zyndcsSHT31_RHUM>(), {0, 0, 0, 0x80, 0x00}, 50.00},
      // MPL3115A2 pressure: (w >> 6) + bits 4-5 of raw[3] / 4 Pa, in kPa.
      {"MPL3115A2 P 100000 Pa", Maker<zyndcsMPL3115A2_PRESSURE>(), {0xFF, 0x61, 0xA8, 0x00}, 100.0},
      {"MPL3115A2 P + 0.75 Pa", Maker<zyndcsMPL3115A2_PRESSURE>(), {0, 0x61, 0xA8, 0x30}, 100.00075},
      {"MPL3115A2 P + 0.25 Pa, upper bits", Maker<zyndcsMPL3115A2_PRESSURE>(), {0, 0x3361, 0x1A8, 0x1D}, 100.00025},
      // MPL3115A2 temperature: byte raw[4] signed degrees, raw[5] >> 4 sixteenths.
      {"MPL3115A2 T 25.5", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0x19, 0x8F}, 25.5},
      {"MPL3115A2 T 0", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0x00, 0x00}, 0.0},
      {"MPL3115A2 T 127.9375", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0x7F, 0xF0}, 127.9375},
      {"MPL3115A2 T -0.0625", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0xFF, 0xF0}, -0.0625},
      {"MPL3115A2 T -9.5", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0x1F6, 0x80}, -9.5},
      {"MPL3115A2 T -128", Maker<zyndcsMPL3115A2_TEMP>(), {0, 0, 0, 0, 0x80, 0x00}, -128.0},
      // The base sensor: raw[0] as it is.
      {"base raw[0]", Maker<zyndcsSENS>(), {-1234}, -1234.0},
  };
  for (const Conversion& c : table) {
    SCOPED_TRACE(c.what);
    auto sensor = c.make();
    double v = -999.0;
    EXPECT_EQ(sensor->Value(c.raw.data(), &v), 0);
    EXPECT_DOUBLE_EQ(v, c.expected);
    // Through Process the value lands in the member (no filter).
    EXPECT_EQ(sensor->Process(c.raw.data(), nullptr), 0);
    EXPECT_DOUBLE_EQ(sensor->value, c.expected);
    EXPECT_EQ(sensor->valid, 1);
  }
}

TEST(SensorConversion, EachClassNamesItsReading) {
  struct Identity {
    SensorMpl115Make make;
    std::string name, unit, prefix, format;
  };
  const std::vector<Identity> table = {
      {Maker<zyndcsSENS>(), "sensor value", "", "SENSOR", "%.2f"},
      {Maker<zyndcsSHTx_TEMP>(), "temperature", "degC", "TEMP", "%.2f"},
      {Maker<zyndcsSHTx_RHUM>(), "relative humidity", "%", "RHUM", "%.2f"},
      {Maker<zyndcsSHT31_TEMP>(), "temperature", "degC", "TEMP", "%.2f"},
      {Maker<zyndcsSHT31_RHUM>(), "relative humidity", "%", "RHUM", "%.2f"},
      {Maker<zyndcsMPL3115A2_TEMP>(), "temperature", "degC", "PTEMP", "%.4f"},
      {Maker<zyndcsMPL3115A2_PRESSURE>(), "pressure", "kPa", "PRESSURE", "%.2f"},
      {Maker<zyndcsMPL115A>(), "pressure", "kPa", "PRESSURE", "%.2f"},
  };
  for (const Identity& id : table) {
    auto sensor = id.make();
    SCOPED_TRACE(id.prefix);
    EXPECT_EQ(sensor->name, id.name);
    EXPECT_EQ(sensor->unit, id.unit);
    EXPECT_EQ(sensor->prefix, id.prefix);
    EXPECT_EQ(sensor->format, id.format);
    EXPECT_EQ(sensor->status, 0);
    EXPECT_EQ(sensor->check, 0);
    EXPECT_EQ(sensor->alarm, nullptr);
  }
}

// Expected values from a Python reference of the compensation steps, run
// once: plain Python integers (unbounded, ">>" floors like an arithmetic
// shift), coefficients sign-extended from 16 bits with c12's two and c11's
// and c22's five lowest bits cleared, P = Pcomp * (65.0 / 1023.0) + 50
// rounded to 0.01. Pcomp is given for orientation.
struct Mpl115Case {
  const char* what;
  std::array<unsigned, 4> words;
  double kpa;
};

const std::vector<Mpl115Case> kMpl115Accepted = {
    {"Pcomp 734, c11 = c22 = 0", {0x66807E00, 0x3ECEB3F9, 0xC51733C8, 0x00000000}, 96.64},
    {"Pcomp 529", {0x80008000, 0x3ECEB3F9, 0xC51733C8, 0x00000000}, 83.61},
    {"Pcomp -421, Tadc 0, negative c11", {0xFFC00000, 0x3ECEB3F9, 0xC51733C9, 0xFFFFFFFF}, 23.25},
    // Each of c12's two and c11's and c22's five cleared bits, left in,
    // moves this one to 168.63 (picked by a search over random words).
    {"Pcomp 1866, coefficient low bits set", {0x8387A1E7, 0x498AFB13, 0xBD512B3B, 0x6BBF85BF}, 168.56},
    {"Pcomp 1089, Padc 0", {0x0000FFC0, 0x3ECEB3F9, 0xC51733C8, 0x12345678}, 119.19},
};

std::array<int, 4> SensorMpl115Words(const std::array<unsigned, 4>& w) {
  return {static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3])};
}

TEST(SensorMpl115, CompensationMatchesTheReference) {
  for (const Mpl115Case& c : kMpl115Accepted) {
    SCOPED_TRACE(c.what);
    zyndcsMPL115A sensor(0);
    const auto raw = SensorMpl115Words(c.words);
    EXPECT_EQ(sensor.Process(raw.data(), nullptr), 0);
    EXPECT_DOUBLE_EQ(sensor.value, c.kpa);
    EXPECT_EQ(sensor.coeff1, c.words[1]);
    EXPECT_EQ(sensor.coeff2, c.words[2]);
    EXPECT_EQ(sensor.coeff3, c.words[3]);
  }
}

TEST(SensorMpl115, OutOfRangeIsRefusedLoggedAndLeavesTheLastReading) {
  // Reference values: Pcomp 5777 gives 417.06 kPa, Pcomp -5778 gives -317.13.
  const std::vector<Mpl115Case> refused = {
      {"above 200 kPa", {0x40004000, 0x7FFF7FFF, 0x7FFF7FFF, 0x7FFF7FFF}, 417.06},
      {"below 0 kPa", {0x40004000, 0x80008000, 0x80008000, 0x80008000}, -317.13},
  };
  for (const Mpl115Case& c : refused) {
    SCOPED_TRACE(c.what);
    sens_test::Holder holder;
    zyndcsMPL115A sensor(0);
    sensor.AttachLogging(&holder.module);
    const auto good = SensorMpl115Words(kMpl115Accepted[0].words);
    ASSERT_EQ(sensor.Process(good.data(), nullptr), 0);
    holder.service.lines.clear();

    const auto raw = SensorMpl115Words(c.words);
    double v = 0.0;
    EXPECT_EQ(sensor.Process(raw.data(), nullptr), 1);
    EXPECT_EQ(sensor.errorCount, 1);
    EXPECT_DOUBLE_EQ(sensor.value, 96.64);
    EXPECT_EQ(sensor.valid, 1);
    EXPECT_EQ(sensor.status, 0);
    EXPECT_EQ(sensor.coeff1, kMpl115Accepted[0].words[1]);
    char expected[64];
    std::snprintf(expected, sizeof expected, "sensor out of range: %.2f kPa", c.kpa);
    EXPECT_EQ(sensor.message, expected);
    char dump[96];
    std::snprintf(dump, sizeof dump, "PRESSURE sensor registers: 0x%08x 0x%08x 0x%08x 0x%08x", c.words[0],
                  c.words[1], c.words[2], c.words[3]);
    // The coefficient lines of the changed words come first (the sensor was
    // valid), then the dump and the refusal.
    const auto log = holder.service.At(2);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], dump);
    EXPECT_EQ(log[4], std::string("PRESSURE ") + expected);
    // Value alone reports the computed pressure with the refusal.
    zyndcsMPL115A fresh(0);
    EXPECT_NE(fresh.Value(raw.data(), &v), 0);
    EXPECT_DOUBLE_EQ(v, c.kpa);
  }
}

TEST(SensorMpl115, CoefficientChangesAreLoggedWhileValidOnly) {
  sens_test::Holder holder;
  holder.module.VerboseLevel(1);
  zyndcsMPL115A sensor(0);
  sensor.AttachLogging(&holder.module);
  const auto first = SensorMpl115Words(kMpl115Accepted[0].words);
  ASSERT_EQ(sensor.Process(first.data(), nullptr), 0);
  EXPECT_TRUE(holder.service.lines.empty());  // no comparison before the first reading

  // Words 1 and 3 change: two lines, kept word first; the new words are used.
  auto changed = first;
  changed[1] = 0x3ECEB3FA;
  changed[3] = 0x00000020;
  ASSERT_EQ(sensor.Process(changed.data(), nullptr), 0);
  EXPECT_EQ(holder.service.At(2), (std::vector<std::string>{"PRESSURE coeff.-1 error - 0x3eceb3f9 / 0x3eceb3fa",
                                                              "PRESSURE coeff.-3 error - 0x00000000 / 0x00000020"}));
  EXPECT_EQ(holder.service.At(1), (std::vector<std::string>{"PRESSURE: coeff.-1 error - 0x3eceb3f9 / 0x3eceb3fa\n",
                                                              "PRESSURE: coeff.-3 error - 0x00000000 / 0x00000020\n"}));
  EXPECT_EQ(sensor.coeff1, 0x3ECEB3FAu);
  EXPECT_EQ(sensor.coeff3, 0x20u);

  // After Reset the next reading compares nothing.
  holder.service.lines.clear();
  sensor.Reset();
  ASSERT_EQ(sensor.Process(first.data(), nullptr), 0);
  EXPECT_TRUE(holder.service.lines.empty());
  EXPECT_EQ(sensor.coeff1, kMpl115Accepted[0].words[1]);
}

}  // namespace
