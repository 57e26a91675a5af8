// The readout window of a sequencer: the record that the server's setup hands
// to zyndcsSEQ0::Window (by value) and that every sequencer keeps as its
// current window.
//
// Layout: twelve 32-bit ints (48 bytes) in this order. A fresh record is the
// one the server's setup starts from: strx = stry = 1, everything else 0.
//
// Given-flags: non-zero when the caller gave that field. The server's setup
// fills the fields named by the window keywords and sets their flags; fields
// whose flag is 0 take the sequencer's current values. In a kept window the
// flags record what the program compiler (script results, readout-mode
// configuration) or the ASIC program loader changed.
//
// The reference width and height are the full frame that a rotated window
// refers to; the server sets them from the detector configuration, Window
// itself never takes them.
#pragma once

struct zyndcs_win_t {
  int strx = 1;       // first column, counted from 1
  int stry = 1;       // first row, counted from 1
  int nx = 0;         // number of columns
  int ny = 0;         // number of rows
  int refNx = 0;      // full number of columns of the frame; 0: not set
  int refNy = 0;      // full number of rows of the frame; 0: not set
  int rot = 0;        // rotation code
  int strxGiven = 0;  // given-flags, one per strx, stry, nx, ny, rot
  int stryGiven = 0;
  int nxGiven = 0;
  int nyGiven = 0;
  int rotGiven = 0;

  // True when strx, stry, nx, ny and rot are the same in both records: the
  // comparison by which the server skips a Window call that changes nothing
  // (reference size and given-flags are not compared).
  bool SameArea(const zyndcs_win_t& other) const {
    return strx == other.strx && stry == other.stry && nx == other.nx && ny == other.ny && rot == other.rot;
  }
};

static_assert(sizeof(zyndcs_win_t) == 48, "zyndcs_win_t is twelve 32-bit ints");
