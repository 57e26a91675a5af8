// Conversions between UTC date texts and Modified Julian Dates (days since
// 1858-11-17T00:00:00 UTC, the fraction being the time of day).
//
// Date texts are ISO-8601 without a zone letter: "YYYY-MM-DD" or
// "YYYY-MM-DDThh:mm:ss" with an optional fraction of seconds ("...ss.ffff").
// Leap seconds are not counted (a day always has 86400 seconds).
#pragma once

#include <string>
#include <string_view>

// The MJD of a date text; -1.0 when the text is no valid date of that form
// (trailing characters, a month 13, a 31st of April, an hour 24 ...).
double zynbUTC2MJD(std::string_view utc);

// The date text of an MJD with `decimals` (0..9) fraction digits of the
// seconds, rounded (a rounding up to the next day carries into the date);
// an empty text for a negative MJD or a value beyond the year 9999.
std::string zynbMJD2UTC(double mjd, int decimals);
