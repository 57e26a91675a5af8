// A file judged by where it lies is read through the descriptor that was
// judged.
//
// A rule that decides by a file's place (the server's trust rule: a file a
// client names lies where the configuration search path finds it; the
// scripts of a program run only when the program lies in the installation)
// must judge the very file that is then read. Judging a name and opening
// the name again lets anybody who can change the name in between (rename a
// link over it) put another file behind the judgement. So a judge opens
// the file, judges the descriptor (zynbFdRealPath: where the opened file
// lies, every link resolved) and reads through that descriptor; where the
// reader lies further away than the judge (a setup keyword judged before
// its transaction applies it, a module that opens the name itself), the
// judge keeps the descriptor for it:
//
//   - zynbJudgedKeep opens a path as zynbOpenRegularFile does and keeps the
//     descriptor, or why nothing could be opened, for the outermost
//     zynbJudgedScope of the calling thread; it answers where the kept file
//     lies, the place the judge decides on;
//   - while that scope lives, zynbOpenRegularFile of the same path text on
//     the same thread opens the kept file anew (its own offset, through the
//     descriptor, never through the name) or fails as the judgement's open
//     failed, whatever the name leads to by then: every reader that opens
//     through it (zynbLoadFile, the keyword files, the program compiler,
//     the instruction files, ...) reads what was judged;
//   - the scope's end closes what it kept: a later read opens the name as
//     usual, and its road judges it again where it judges it.
//
// A name that is stored and read after the command (a program compiled
// when the system goes online, a file loaded again with each start) takes
// the judge's rule with it (zynbJudgedStoredOf): its later reads run under
// a zynbJudgedCheck, and each open of the name is judged again, by that
// rule, on the descriptor it opened, before a byte is read. What the
// installation put at the name meanwhile (a new version renamed over it,
// a link it may keep there) is read when it passes; what does not pass (a
// link that leads out of the place the rule allows) is refused. The
// descriptor judged is the one read: nothing renamed over the name
// between the judgement and the read changes what is read. A name no
// judge kept (a logged-in client's, the installation's) stores no rule
// and reads by its name.
//
// The entries are the thread's own: the reads a judgement guards run on
// the thread that judged (a command and what it applies). A scope holds
// one descriptor per path it judged, as many as the roads of one command
// name, and closes them at its end.
#pragma once

#include <functional>
#include <string>

// A judge's rule about a file to read: given where a file opened for the
// read lies (every link resolved), empty when it may be read, else why it
// may not. It holds no reference to its judge: it is asked again at every
// later read of a stored name, whenever that is.
using zynbJudgedRule = std::function<std::string(const std::string& realPath)>;

// Keeps what is judged on this thread while it lives; scopes nest, and the
// outermost one holds the entries and closes them at its end.
class zynbJudgedScope {
 public:
  zynbJudgedScope();
  ~zynbJudgedScope();
  zynbJudgedScope(const zynbJudgedScope&) = delete;
  zynbJudgedScope& operator=(const zynbJudgedScope&) = delete;
};

// Opens `path` as zynbOpenRegularFile does and keeps the descriptor (or the
// failure of the open) for this thread's scope, with the `rule` the judge
// decides by (for the names stored from it, zynbJudgedStoredOf); a path
// kept already answers for the file kept then. Returns where the kept file
// lies, every link resolved; "" when nothing could be opened (the reads of
// the path then fail as this open did; a file whose place cannot be told
// counts as one that could not be opened). Without a scope the file is
// opened, judged and closed: the reads open the name again.
std::string zynbJudgedKeep(const std::string& path, zynbJudgedRule rule = {});

// The opens of zynbOpenRegularFile: true when `path` is kept in this
// thread's scope, with `fd` a new descriptor of the kept file (close-on-
// exec, read from its start), or -1 with the kept failure in `error` and
// errno; false when the path is not kept.
bool zynbJudgedOpen(const std::string& path, int& fd, std::string& error);

// The judgement that goes with a name that is stored: the path judged and
// the judge's rule, or nothing when no judge kept a file for the path on
// this thread.
struct zynbJudgedStored {
  std::string path;     // as judged; empty: nothing judged, the name reads as it is
  zynbJudgedRule rule;  // asked again at each later read; none: every read is refused
  bool Judged() const { return !path.empty(); }
};

// What this thread's scope keeps for `path` (compared as a path: "a//b"
// and "./a/./b" are "a/b" and "a/b"): the path and the rule it was judged
// by, or nothing when no file is kept for it (not judged, or its judgement
// failed).
zynbJudgedStored zynbJudgedStoredOf(const std::string& path);

// While it lives, zynbOpenRegularFile of the stored path on this thread
// (compared as zynbJudgedStoredOf compares) judges the file it opened
// again, by the stored rule, on the opened descriptor, before a byte of it
// is read. A file that does not pass is refused with errno EACCES and the
// text "<path> - <the rule's reason>" ("<path> - its place cannot be
// resolved" when the descriptor's place cannot be told; "<path> cannot be
// judged again - set <what> again" for a name stored without a rule); one
// that passes is said to the seam (zynbJudged) and read through that
// descriptor. A stored name that was not judged checks nothing. Checks
// nest; they belong to the thread that made them.
class zynbJudgedCheck {
 public:
  zynbJudgedCheck(const zynbJudgedStored& stored, std::string what);
  ~zynbJudgedCheck();
  zynbJudgedCheck(const zynbJudgedCheck&) = delete;
  zynbJudgedCheck& operator=(const zynbJudgedCheck&) = delete;
};

// The check of zynbOpenRegularFile: 0 when `fd`, opened for `path`, may be
// read; otherwise closes `fd`, sets `error` and errno and returns -1.
int zynbJudgedVerify(const std::string& path, int fd, std::string& error);

// Test seam between a judgement and the read: `seam` is called with the
// path each time a judge has decided about it (zynbJudged), before the
// file is read, so that a test can change what the path names there.
// Empty (the default) outside tests.
void zynbJudgedSeam(std::function<void(const std::string& path)> seam);
// Said by a judge once its decision about `path` is made.
void zynbJudged(const std::string& path);
