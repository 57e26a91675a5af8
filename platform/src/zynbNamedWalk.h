// Where a path that the installation or a logged-in client names leads
// (zynbOpenRegularFile, zynbDataRead.h): resolved one component at a time,
// symbolic links followed as the system follows them, except inside a
// directory others may write in (zynbWritableDir.h), where none is.
#pragma once

#include <string>

#include "zynbDataAt.h"

// Fills `place` with the folder (an owned descriptor) that holds the last
// node `path` leads to and that node's name in it (".": the path names a
// folder). The node itself is not opened and is not a link. `place.at.shown`
// stays empty: refusals name `path` as the caller gave it.
//
// 0, or -1 with `error` and errno: "<path> passes a symbolic link" or
// "<path> is a symbolic link" (ELOOP) for a link inside a writable
// directory; the system's text for a failure of the system, among them a
// missing component (ENOENT), a component that is no folder (ENOTDIR) and
// more than 40 links (ELOOP).
int zynbNamedPlaceOf(const std::string& path, zynbDataPlace& place, std::string& error);
