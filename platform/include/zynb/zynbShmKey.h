// Key files of System V shared memory and semaphores. A key is made from a
// file's inode (as ftok makes it); the files lie in /tmp, where every local
// user may put anything at their names: a FIFO, whose plain open would wait
// for a writer and hold the process, a symbolic link or a second name of
// somebody's file. A key file is therefore opened only as follows:
//
// - never through a link (O_NOFOLLOW) and never waiting (O_NONBLOCK: a
//   FIFO opens at once), then judged on the descriptor: only a regular file
//   with a single name is taken, and where asked only one of this user;
// - where the caller may make it, a missing file is created anew with
//   O_EXCL, so that the file made is the one judged;
// - the key is made from the opened file, so that a name swapped after the
//   open cannot change it. It equals ftok(path, projectId) of that file, so
//   peers that make the key by ftok meet the same records.
//
// A refusal leaves the node as it was and names the path: "<path> is a
// symbolic link", "<path> is not a regular file", "<path> has another name
// (hard link)", "<path> belongs to another user"; a system failure gives
// "<path>: <reason>". errno is ENOENT when nothing stands at the name.
#pragma once

#include <sys/ipc.h>
#include <sys/types.h>

#include <string>

struct zynbShmKeyRule {
  bool create = false;  // make the file (with `mode`) when it is missing
  mode_t mode = 0600;
  bool ownOnly = false;  // refuse a file of another user
};

// Opens the key file at `path` for reading as above: the descriptor
// (close-on-exec, owned by the caller), or -1 with the reason in `error`.
// `created` tells whether this call made the file.
int zynbShmKeyOpen(const std::string& path, const zynbShmKeyRule& rule, bool& created, std::string& error);

// The key of the file open at `fd` with `projectId`, as ftok gives it for
// the file's name; -1 with errno when the file cannot be examined.
key_t zynbShmKeyOf(int fd, int projectId);
