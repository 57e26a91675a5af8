// What the simulated process sees of its disk-memory extension (-di, -dp):
// the file <path>/zyndm<n>.dat that zynbDiskMemCreate makes.
#pragma once

#include <string>

#include "SimOptions.h"

namespace zynppsim {

// The extension file the options name; empty without -dp.
std::string DiskMemFile(const Options& options);

// "disk memory <file> <MB> MB", "disk memory <file> missing" or "no disk
// memory" (the answer to the user command "diskmem").
std::string DiskMemText(const Options& options);

}  // namespace zynppsim
