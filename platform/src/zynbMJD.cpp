// Date texts and Modified Julian Dates through the proleptic Gregorian day
// count (days relative to 1970-01-01), so that no time zone or C library
// calendar state is involved.
#include "zynb/zynbMJD.h"

#include <cmath>
#include <cstdint>

#include "zynb/zynbStr.h"

namespace {

constexpr int64_t kMjdOfEpoch = 40587;  // MJD of 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
constexpr double kLastMjd = 2973483.0;  // 10000-01-01: the texts hold four-digit years

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end. 1970-01-01 is thus day 306
  // of year 1969: era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first to round down; `yoe` then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61, 92 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day count from 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, without it 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns months counted from March back into calendar months: 0 is March, 10 is January, and
  // January and February belong to the next calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  // Needs `m` within 1 to 12, as it indexes the table unchecked.
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `pos` into `out`.
bool Digits(std::string_view text, size_t& pos, size_t count, int& out) {
  // `pos` moves only on success; `out` may hold a partial number after a failure.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Takes YYYY-MM-DD, optionally with Thh:mm:ss and a fraction, and nothing before or after it.
// "2000-01-01T12:00:00" gives 51544.5; -1.0 stands for every refusal.
double zynbUTC2MJD(std::string_view utc) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(utc, pos, 4, year) || !Expect(utc, pos, '-') || !Digits(utc, pos, 2, month) ||
      !Expect(utc, pos, '-') || !Digits(utc, pos, 2, day))
    return -1.0;
  // The month is tested first, since DaysInMonth relies on it.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return -1.0;
  double fraction = 0.0;
  // A date alone means midnight.
  if (pos < utc.size()) {
    if (!Expect(utc, pos, 'T') || !Digits(utc, pos, 2, hour) || !Expect(utc, pos, ':') ||
        !Digits(utc, pos, 2, minute) || !Expect(utc, pos, ':') || !Digits(utc, pos, 2, second))
      return -1.0;
    // A leap second, written as second 60, is refused.
    if (hour > 23 || minute > 59 || second > 59) return -1.0;
    if (pos < utc.size()) {
      if (!Expect(utc, pos, '.') || pos == utc.size()) return -1.0;
      double scale = 0.1;
      for (; pos < utc.size(); ++pos, scale /= 10.0) {
        const char c = utc[pos];
        if (c < '0' || c > '9') return -1.0;
        fraction += (c - '0') * scale;
      }
    }
  }
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kMjdOfEpoch;
  const double seconds = hour * 3600.0 + minute * 60.0 + second + fraction;
  const double mjd = static_cast<double>(days) + seconds / kSecondsPerDay;
  // Days before MJD 0 are refused too, so a negative result always means failure.
  return mjd < 0.0 ? -1.0 : mjd;
}

std::string zynbMJD2UTC(double mjd, int decimals) {
  // Written as a negation so that NaN is refused as well; a bare mjd < 0.0 would let it through.
  if (!(mjd >= 0.0) || mjd >= kLastMjd) return {};
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  const double scale = std::pow(10.0, decimals);
  // Work in whole units of the last decimal so that rounding carries
  // through seconds, minutes, hours and the date alike.
  const double unitsPerDay = kSecondsPerDay * scale;
  auto day = static_cast<int64_t>(std::floor(mjd));
  auto units = static_cast<int64_t>(std::llround((mjd - static_cast<double>(day)) * unitsPerDay));
  const auto dayUnits = static_cast<int64_t>(unitsPerDay);
  // 51544.999999999 with no decimals rounds to 86400 units, a full day, and becomes 00:00:00 of
  // day 51545 instead of 24:00:00.
  if (units >= dayUnits) {
    units -= dayUnits;
    ++day;
  }
  // Asked again because the rounding may have moved the day up to the limit.
  if (static_cast<double>(day) >= kLastMjd) return {};
  const auto unit = static_cast<int64_t>(scale);
  // With three decimals 43200250 units split into 43200 seconds and 250, shown as 12:00:00.250.
  const int64_t wholeSeconds = units / unit;
  const int64_t fraction = units % unit;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(day - kMjdOfEpoch, y, m, d);
  const auto hours = static_cast<long long>(wholeSeconds / 3600);
  const auto minutes = static_cast<long long>(wholeSeconds / 60 % 60);
  const auto seconds = static_cast<long long>(wholeSeconds % 60);
  std::string text = zynbFmt("%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d, hours, minutes,
                             seconds);
  // Padded with zeros to the full width: a fraction of 5 at three decimals is .005, not .5.
  if (decimals > 0) text += zynbFmt(".%0*lld", decimals, static_cast<long long>(fraction));
  return text;
}
