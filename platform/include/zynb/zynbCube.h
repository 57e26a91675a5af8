// Conversions of a finished FITS data cube (a primary header with NAXIS 3
// and the planes behind it) into the extension layouts of the "cube-ext"
// file format. Both read the cube and write the new layout byte by byte
// into a temporary file; the cube is replaced only when the new file is
// complete, so a failure leaves the cube byte-identical.
//
// Primary header of both results: SIMPLE T, BITPIX 8, NAXIS 0, EXTEND T,
// then the cube's cards in their order without the structural ones
// (SIMPLE, BITPIX, NAXISn, EXTEND, PCOUNT, GCOUNT) and without the cards
// that describe the pixels (BSCALE, BZERO, BUNIT, CRVALn, CRPIXn, CTYPEn,
// CDELTn, CUNITn, CDi_j), which move into each IMAGE extension behind its structural cards
// and EXTNAME. Headers take at least `headerBlocks` blocks of 2880 bytes
// (more when their cards need them), so their blank cards keep the room
// for cards completed later. Whatever follows the cube's padded data unit
// (a TIMESTAMPS table) is carried over unchanged behind the extensions.
//
// Results: 0, or -1 with the reason (naming the file) in `error`.
#pragma once

#include <string>

class zynbDataFolder;

// The cube becomes a data-less primary header and one IMAGE extension
// named `extName` that holds the planes unchanged. The file keeps its name
// (written to a new file "<file>.XXXXXX" beside it, forced to disk and
// renamed over it; the new file keeps the cube's permissions).
int zynbCube2Ext(const std::string& file, const std::string& extName, int headerBlocks, std::string& error);

// The cube, whose header carries HIERARCH DET ACQ SPLITX and SPLITY (chips
// in x and y, missing: 1), becomes a data-less primary header and one IMAGE
// cube extension per chip, rows of chips first from the bottom, left to
// right in each row. Each chip's planes are its NAXIS1/SPLITX x
// NAXIS2/SPLITY part of every plane. The extension of chip i carries the
// i-th group of chip keywords (HIERARCH DET CHIP... cards, a group ending
// where the prefix changes or a key repeats) in the order they appear, and the EXTNAME "CHIP<INDEX>.<type>" of that
// group's INDEX (n when it has none, i + 1 without chip groups) and the
// cube's DET FRAM TYPE ("CHIP<INDEX>" when that is empty). The result is
// written to `tmpFile`; `file` is left as it is (the caller swaps the two).
// A split that does not divide the plane evenly is refused.
int zynbSplitCube(const std::string& file, const std::string& tmpFile, int headerBlocks, std::string& error);

// The same conversions of a cube written beneath the data directory `root`
// through `folder` (zynbDataFolder.h): the cube is read, the new file made
// (O_CREAT | O_EXCL | O_NOFOLLOW) and renamed relative to the folder kept
// there, so a folder swapped for a link since cannot redirect a read or a
// write; the cube is replaced only while its name still holds the file
// that was read, and the new file is removed on every failure. The split
// writes to `tmpFile`, a name beside `file` that must be free, and renames
// it over the cube itself.
int zynbCube2ExtIn(zynbDataFolder& folder, const std::string& root, const std::string& file,
                   const std::string& extName, int headerBlocks, std::string& error);
int zynbSplitCubeIn(zynbDataFolder& folder, const std::string& root, const std::string& file,
                    const std::string& tmpFile, int headerBlocks, std::string& error);
