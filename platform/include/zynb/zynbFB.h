// A feedback channel: the stream a long-running job (an exposure driver)
// writes its progress texts to, and whether the job owns that stream.
//
// The usual settings: standard output or standard error (not owned), no
// channel (null, not owned), the monitor setting (null stream, owned: the
// job opens the debug stream itself with zynbDebugOpen) and a stream on a
// connected socket (owned). An owned stream is closed by its owner.
#pragma once

#include <cstdio>
#include <string>

struct zynb_fb_t {
  FILE* stream = nullptr;
  int owned = 0;
};

// The base library's debug stream: where diagnostics go that should not mix
// with standard output. Appended to the file that the environment variable
// ZYNB_DEBUG names when it is set and not empty (the installation's choice;
// the file is made when missing and followed through links as any file the
// installation names), otherwise a stream on a duplicate of standard error,
// so that closing it leaves standard error open. Neither is inherited by the
// programs the process starts. The caller owns the stream and closes it
// with zynbDebugClose (or fclose). `flags` is reserved and must be 0.
//
// Null when the stream cannot be opened; the second form then puts the
// reason in `reason` ("cannot open <file> - <system text>", "cannot
// duplicate standard error - <system text>", "invalid flags (<n>)").
FILE* zynbDebugOpen(int flags);
FILE* zynbDebugOpen(int flags, std::string& reason);
// Closes a stream of zynbDebugOpen; null does nothing.
void zynbDebugClose(FILE* stream);
