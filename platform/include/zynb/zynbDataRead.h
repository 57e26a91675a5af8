// Reading files the server finds in a directory that others can write in
// (its data directory): the merge log, the exposure lists it hands to the
// merger, the cubes it converts, the files an exposure driver updates; and
// reading files the installation or a logged-in client names by path
// (zynbOpenRegularFile, at the end).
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

// Files the installation or a logged-in client names by their path (a
// voltage, parameter or instruction file, a program, a macro, a setup
// file, the password file): the installation is trusted, and it may lay
// its files out through symbolic links (each file of config/ a link into
// config/versions/), so links are followed as any program follows them,
// relative or absolute, up to 40 in one path ("Too many levels of symbolic
// links" past that, ELOOP). What the name leads to is still opened without
// waiting and only when it is a regular file (a FIFO refused at once, a
// directory or a device never opened), judged again on the opened
// descriptor; a file with a second name is read: its content is what the
// namer chose, not the server's own.
//
// The one exception is a directory others may write in
// (zynbWritableDir.h: a server's data directory): once the path, by its
// text or through a link of the installation, has entered one, no link is
// followed any more: "<path> passes a symbolic link" for a folder of the
// path, "<path> is a symbolic link" at the file's name (ELOOP). The path
// is resolved one component at a time to know where each link stands
// (zynbNamedWalk.h); that costs an open and a look per component, which
// only configuration loads and commands that name a file pay.
//
// Refusals name `path` as the caller gave it, with the texts and errno of
// zynbOpenReadFile; a system failure (a missing file, ENOENT, also at the
// end of a dangling link; a folder of the path that is none, ENOTDIR) gives
// the system's text alone.
//
// A path judged on this thread (zynbJudgedFile.h) opens the file that was
// judged, or fails as the judgement's open failed; under a zynbJudgedCheck
// of the path, the file opened is judged again by the stored rule and one
// that does not pass is refused (EACCES).
int zynbOpenRegularFile(const std::string& path, std::string& error);

// Reads the whole file opened by zynbOpenRegularFile into `text`, as
// zynbLoadReadFileIn does.
int zynbLoadRegularFile(const std::string& path, std::string& text, std::string& error);

// Reads the whole file open at `fd` (not closed here, read from where it
// stands) into `text`, at most `most` bytes: the size the descriptor shows
// is looked at before anything is read, and the bytes are counted while
// they are read (a file that grows). 0; 1 when the file holds more than
// `most` bytes (`text` unchanged); -1 with "cannot read <path>: <reason>"
// in `error` and errno.
int zynbReadOpenFile(int fd, const std::string& path, size_t most, std::string& text, std::string& error);
