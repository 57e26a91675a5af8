// The running number of files that share one base path.
//
// Files of an exposure series are named "<base><NNNN><rest>": the base path,
// a running number of at least four digits, then anything (".fits",
// "_1.fits", ".lst"). zynbFindIndex finds the number the next file of such a
// series should use, so that a new series never overwrites an older one.
#pragma once

#include <string>

// Scans the directory of `base` (its part up to the last '/', "." when it has
// none) for names that begin with the file part of `base` followed directly
// by decimal digits. Returns the largest number found plus one, but never
// less than `current` + 1 while `current` is above 0; 0 when no such file
// exists (and `current` is not above 0), also when the directory does not
// exist yet. A directory that exists but cannot be read gives -1 with
// "cannot read directory <dir> - <reason>" in `errText`.
int zynbFindIndex(const std::string& base, int current, std::string& errText);
