// Where a merge's files lie and how they are reached.
//
// A merge reads and writes in the server's data directory, which other
// local users may be able to write in. Any of them could put a symbolic
// link in place of a folder that a list names, and a merge that followed it
// would read frames from, and write its file into, the folder the link
// points to. So every file of a merge - the list, the headers and frames,
// the folder a pattern is looked up in, the temporary and merged files and
// the removals of -cleanup - is reached as the server reaches its own data
// files (zynbDataFile.h, zynbDataRead.h): a path that lies inside the data
// directory by its text is resolved beneath it in one step that follows no
// symbolic link at any level, and a link on the way is refused by name. The
// data directory itself and the folders above it are the installation's
// (a data directory on a disk of its own, through a link) and are followed.
// Any other path - a list a logged-in client keeps elsewhere, frames kept in
// a local path outside the data directory - is opened as the system opens
// it, only the file itself judged. The file itself is always a regular file
// of one name, opened without a link and without waiting on a FIFO.
//
// The server names the data directory in the environment of the merge
// process (zyndcsMrgDataDir.h); main() hands it to SetDataDir before any
// file is touched. Without it (a merge started by hand) no directory is
// treated so and every path is opened as the system opens it.
//
// Refusals name the path and, for a link on the way, the link itself:
// "cannot read <path> - <link> is a symbolic link", "cannot read <path> -
// is a symbolic link" (the file itself), "... - is not a regular file",
// "... - has another name (hard link)", or the system's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyndcsmerge {

// The data directory of this process; "" for none. Set once at the start
// (and by the tests): one process merges for one server.
void SetDataDir(const std::string& dir);
const std::string& DataDir();

// The reason of a refusal `why` by a function of zynbDataFile.h or
// zynbDataRead.h for `path`, worded for a text that names `path` already:
// the path in front of `why` taken off, and "passes a symbolic link" made
// "<link> is a symbolic link" with the first link on the path beneath the
// data directory.
std::string Reason(const std::string& path, const std::string& why);

// An input file opened for reading: its descriptor and size, or -1 with
// `err` "cannot read <path> - <reason>".
int OpenInput(const std::string& path, std::uint64_t& size, std::string& err);

// Whether anything stands at `path` (a link counts, and is not followed),
// reached as above; false too when its folder cannot be reached so.
bool Exists(const std::string& path);

// The names of the regular files in folder `folder` (a link, a FIFO or a
// folder inside is passed by), the folder reached as above; false with
// `err` "cannot read <folder> - <reason>".
bool FolderFiles(const std::string& folder, std::vector<std::string>& names, std::string& err);

// Removes the file `path` (never a folder), reached as above; false when
// nothing was removed.
bool RemoveFile(const std::string& path);

}  // namespace zyndcsmerge
