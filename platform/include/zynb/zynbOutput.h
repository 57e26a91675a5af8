// Diagnostic output that never holds or ends the process.
//
// A server's standard output and standard error are often a pipe to a
// logger or a supervisor, shared with the shell that started it and the
// programs it starts; its debug stream may be a FIFO. A reader that stops
// reading must not stop the server's main loop, and a reader that went away
// must not end the server by SIGPIPE: a line that cannot be written at once
// is lost, and counted. The next text that gets through to that output is
// preceded by one line that says how many were lost:
//
//   zyndcs: 538 output lines lost
//
// (the program's name, then "<n> output lines lost"), so that a reader that
// fell behind knows what it missed. Nothing else happens.
//
//   if (zynbWriteNoWait(STDOUT_FILENO, line) < 0 && errno == EPIPE) ...reader gone...
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// Writes `text` to descriptor `fd` now or not at all, without waiting for a
// reader and without raising SIGPIPE, and without changing the descriptor's
// file status flags (a descriptor such as 1 or 2 is shared with other
// processes, which must keep blocking writes).
//
// 0: written whole. 1: the reader is behind (a full pipe, socket or
// terminal): nothing or only the beginning was written, the rest is
// dropped. -1: failed, errno says why; EPIPE: nobody reads any more (also
// for a FIFO whose readers have all gone).
//
// Lost lines are counted per output (the pipe, FIFO, socket, terminal or
// file the descriptor writes to; descriptors onto one output share its
// count): each line of `text` not written whole, a last piece without a
// line end included, unless nobody reads (EPIPE). The next text goes out
// behind the notice: in the same write where both fit in one pipe write
// (PIPE_BUF), so that both arrive or neither does and the count goes on;
// else the notice in a write of its own just before the text. The notice
// starts a line of its own (a line end first when the output was left
// inside a line) and is never cut or mixed into another line of this
// process: an output that took only a part of it (a TCP socket can) gets
// the rest first in the next write. Safe from any thread: the texts of one
// output take their turn, under one lock for all outputs (a terminal's
// rare wait, below, holds the others as well).
//
// A regular file or a block device is written as usual (such a write never
// waits for a reader). A pipe or FIFO is written through a non-blocking
// description of its own, opened for the one write; a socket with
// MSG_DONTWAIT. Anything else (a terminal, a device), and a pipe that
// cannot be opened anew (no /proc, no permission), is written only when
// poll says it takes data now: a writer of another process that fills the
// last room between the poll and the write can still make this one write
// wait for the reader.
int zynbWriteNoWait(int fd, std::string_view text);

// zynbWriteNoWait of a printf text: the whole formatted text in one write
// (text and line end arrive together or not at all), for the places that
// would print it with printf and fflush. Same results.
int zynbPrintNoWait(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

// write(2) that raises no SIGPIPE whatever the signal's disposition: the
// signal is blocked in the calling thread for the call, and one the call
// raised is taken back before the mask is restored. Otherwise as write(2),
// errno included.
ssize_t zynbWriteNoSigpipe(int fd, const void* data, size_t size);
