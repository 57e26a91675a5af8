// Reading files the server finds in a directory that others can write in
// (its data directory): the merge log, the exposure lists it hands to the
// merger, the cubes it converts, the files an exposure driver updates.
//
// Any local user who can write there may have put anything at the name: a
// FIFO, whose plain open would wait for a writer and hold the whole server;
// a symbolic link or a second name (hard link) of a file elsewhere, whose
// content would then be taken for the server's own; a device or a
// directory. A file is therefore opened only when it is a regular file
// with a single name, never through a link, and without ever waiting:
//
// - the name is looked at first (lstat), so that nothing but a regular
//   file is ever opened (opening a device may act on it);
// - the open itself refuses a link (O_NOFOLLOW) and does not block
//   (O_NONBLOCK): a FIFO put in place after the look opens at once and is
//   refused by the look at the opened file (fstat), which judges again;
// - the descriptor handed out reads as usual (O_NONBLOCK cleared).
//
// Refusals leave the node as it was and name the path as the caller gave
// it, with the judgement every writer uses (zynbOwnFileRefusal): "<path> is
// a symbolic link", "<path> is not a regular file", "<path> has another name
// (hard link)". A system failure gives the system's text alone; errno is
// ENOENT when nothing stands at the name (so a caller tells a missing file
// from one it may not read), ELOOP for a link, EISDIR for a directory,
// EINVAL for another non-regular node, EMLINK for a second name.
#pragma once

#include <string>

// Opens `path` for reading as above. The path's folders are resolved as
// the system resolves them (the caller's own or the administrator's); the
// file itself is judged. The descriptor (close-on-exec), or -1 with the
// reason in `error`.
int zynbOpenReadFile(const std::string& path, std::string& error);

// The same for a path that may lie inside the directory `root`
// (zynbDataFile.h): inside it by its text, the folder that holds the file
// is reached from the root in one step that no symbolic link can redirect
// ("<path> passes a symbolic link", "<path> leads out of <root>"), and the
// file is opened relative to it; any other path is opened as
// zynbOpenReadFile opens it. An empty root stands for none.
int zynbOpenReadFileIn(const std::string& root, const std::string& path, std::string& error);

// Reads the whole file opened by zynbOpenReadFileIn into `text`. 0, or -1
// with `error` (a refusal or open failure as above; "cannot read <path>:
// <reason>" for a failing read) and errno from the failing call.
int zynbLoadReadFileIn(const std::string& root, const std::string& path, std::string& text, std::string& error);

// Files a client or the installation names by their path (a word-block
// file, a macro, a setup or program file found on the search path): opened
// as zynbOpenReadFile opens them (never through a link, a FIFO refused
// without waiting, nothing but a regular file), except that a file with a
// second name is read as well: its content is what the namer chose, not the
// server's own. The same texts and errno as above.
int zynbOpenRegularFile(const std::string& path, std::string& error);

// Reads the whole file opened by zynbOpenRegularFile into `text`, as
// zynbLoadReadFileIn does.
int zynbLoadRegularFile(const std::string& path, std::string& text, std::string& error);
