// Times as whole seconds and a fraction of nine decimal digits
// (nanoseconds), both 64-bit: the form the time-stamp units use.
#pragma once

#include <string>

// Adds `seconds` (finite; may be negative as long as the result is not) to
// the time, keeping the fraction below 10^9. 0, or -1 (time unchanged) for
// a value that is not finite or a result outside 0..2^63 seconds.
int zynbAddTimeFrac(unsigned long long& sec, unsigned long long& frac, double seconds);

// The text form of a time: the seconds in decimal, a point and the fraction
// as nine digits ("12.250000000"); a fraction of 10^9 or more is carried
// into the seconds.
std::string zynbTimeFrac2Str(unsigned long long sec, unsigned long long frac);
