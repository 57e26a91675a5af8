// A feedback channel: the stream a long-running job (an exposure driver)
// writes its progress texts to, and whether the job owns that stream.
//
// The usual settings: standard output or standard error (not owned), no
// channel (null, not owned), the monitor setting (null stream, owned: the
// job opens the debug stream itself with zynbDebugOpen) and a stream on a
// connected socket (owned). An owned stream is closed by its owner.
#pragma once

#include <cstdio>

struct zynb_fb_t {
  FILE* stream = nullptr;
  int owned = 0;
};

// Opens the base library's debug stream: appended to the file that the
// environment variable ZYNB_DEBUG names when it is set and not empty,
// otherwise a stream on a duplicate of standard error. The caller owns the
// stream (fclose). `flags` is reserved and must be 0. Null when the stream
// cannot be opened.
FILE* zynbDebugOpen(int flags);
