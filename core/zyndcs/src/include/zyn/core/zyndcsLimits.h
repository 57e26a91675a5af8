// The limits of values that size memory, a loop or a file: header blocks,
// frame buffers, bursts, windows, the simulated frame interval and the
// disk-memory extension. Wherever a client's number reaches one of them
// (setup keywords, setup files, the system configuration, command words)
// refuses a larger value with the limit in its text, before anything is
// allocated, started or created; docs/keyword-files.md states them.
//
// Each limit lies far beyond what an instrument uses, and keeps what one
// value can make the server or an acquisition process hold to a sane size.
#pragma once

namespace zyndcs_limits {

// Header blocks of 2880 bytes: 1000 blocks (2.9 MB, 36000 cards) is many
// times the header of the largest mosaic, and every exposure file, header
// dump and receiving thread holds one.
constexpr int kMaxHeaderBlocks = 1000;
// Frames an acquisition process keeps in memory (its queue, its shared
// memory ring): the processes take at most 1024.
constexpr int kMaxFrameBuffers = 1024;
// Frames of a burst: a million frames is over a quarter of an hour at a
// kilohertz.
constexpr int kMaxBurstFrames = 1000000;
// A window side or start in pixels: the processes take a side of at most
// 32768 pixels (the simulated process also a frame of at most 64 Mpixel,
// which it refuses at its launch).
constexpr int kMaxWindowPixels = 32768;
// The simulated frame interval in ms that a client sets directly: an hour.
// The interval derived from the DIT goes further, up to what an int of
// milliseconds holds (the longest DIT a setup takes), and the simulated
// process takes it.
constexpr int kMaxSimIntervalMs = 3600000;
// A disk-memory extension in MB: 1 TiB, beyond the memory of any
// acquisition host.
constexpr int kMaxDiskMemMb = 1048576;

}  // namespace zyndcs_limits
