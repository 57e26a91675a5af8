// Date texts and Modified Julian Dates: known dates, the text forms that are
// refused, rounding with carry into the next day, and the round trip.
#include <gtest/gtest.h>

#include <string>

#include "zynb/zynbMJD.h"

namespace {

struct DateCase {
  const char* utc;
  double mjd;
};

TEST(zynbMJD, KnownDatesConvertBothWays) {
  const DateCase cases[] = {
      {"1858-11-17T00:00:00", 0.0},           // the origin of the count
      {"1970-01-01T00:00:00", 40587.0},       // the Unix epoch
      {"2000-01-01T12:00:00", 51544.5},       // J2000.0
      {"2000-02-29T00:00:00", 51603.0},       // leap day of a century leap year
      {"2024-03-01T10:00:00", 60370.0 + 10.0 / 24.0},
      {"2024-03-01T06:00:00.5", 60370.25 + 0.5 / 86400.0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.utc);
    EXPECT_NEAR(zynbUTC2MJD(c.utc), c.mjd, 1e-9);
  }
  EXPECT_EQ(zynbMJD2UTC(51544.5, 4), "2000-01-01T12:00:00.0000");
  EXPECT_EQ(zynbMJD2UTC(60370.0 + 10.0 / 24.0, 0), "2024-03-01T10:00:00");
  EXPECT_EQ(zynbMJD2UTC(40587.0, 0), "1970-01-01T00:00:00");
}

TEST(zynbMJD, DateWithoutTimeIsMidnight) { EXPECT_DOUBLE_EQ(zynbUTC2MJD("1970-01-02"), 40588.0); }

TEST(zynbMJD, MalformedOrImpossibleDatesAreRefused) {
  const char* bad[] = {
      "",                         // nothing
      "2024-3-01T10:00:00",       // one-digit month
      "2024-13-01T10:00:00",      // month 13
      "2023-02-29T00:00:00",      // no leap year
      "1900-02-29T00:00:00",      // century without leap day
      "2024-04-31T00:00:00",      // April has 30 days
      "2024-03-01T24:00:00",      // hour 24
      "2024-03-01T10:60:00",      // minute 60
      "2024-03-01 10:00:00",      // blank instead of T
      "2024-03-01T10:00:00Z",     // zone letter
      "2024-03-01T10:00:00.",     // fraction without digits
      "2024-03-01T10:00:00.5x",   // trailing text
      "1858-11-16T23:59:59",      // before the origin
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_LT(zynbUTC2MJD(text), 0.0);
  }
}

TEST(zynbMJD, RoundingCarriesIntoTheNextDay) {
  // 0.99999 s short of midnight rounds to the next day at 4 decimals.
  const double mjd = 60370.0 - 0.000001 / 86400.0;
  EXPECT_EQ(zynbMJD2UTC(mjd, 4), "2024-03-01T00:00:00.0000");
  // Last day of a year into the next year.
  EXPECT_EQ(zynbMJD2UTC(60310.0 - 0.4 / 86400.0, 0), "2024-01-01T00:00:00");
}

TEST(zynbMJD, ValuesWithoutATextAreEmpty) {
  EXPECT_EQ(zynbMJD2UTC(-1.0, 4), "");
  EXPECT_EQ(zynbMJD2UTC(1e12, 4), "");
}

TEST(zynbMJD, RoundTripKeepsTheTextAtFourDecimals) {
  const char* texts[] = {"2024-03-01T10:00:00.1234", "1999-12-31T23:59:59.9999", "2100-02-28T00:00:00.0001"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(zynbMJD2UTC(zynbUTC2MJD(text), 4), text);
  }
}

}  // namespace
