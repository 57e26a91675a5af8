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
// The open never waits: a FIFO without a reader is refused at once, and the
// file's stream is non-blocking (its description is its own), so that a
// reader that stops reading makes writes fail rather than wait. The
// duplicate of standard error shares that descriptor's description and its
// blocking mode: write it with zynbWriteNoWait (zynbOutput.h).
//
// Null when the stream cannot be opened; the second form then puts the
// reason in `reason` ("cannot open <file> - <system text>", "cannot open
// <file> - FIFO without a reader", "cannot duplicate standard error -
// <system text>", "invalid flags (<n>)"); a directory gives "cannot open
// <file> - Is a directory".
FILE* zynbDebugOpen(int flags);
FILE* zynbDebugOpen(int flags, std::string& reason);
// What zynbDebugOpen opens now, for texts about the stream: the file that
// ZYNB_DEBUG names, else "standard error".
std::string zynbDebugName();
// Closes a stream of zynbDebugOpen; null does nothing.
void zynbDebugClose(FILE* stream);
