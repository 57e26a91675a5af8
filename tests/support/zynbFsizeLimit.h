// A full disk for the tests of file writers: while the guard lives, no
// regular file of the process may grow past `bytes` (RLIMIT_FSIZE), and the
// SIGXFSZ that would kill the process is ignored, so a write beyond the
// limit fails with EFBIG ("File too large") as on a full disk. The old
// limit and signal disposition come back with the guard's end.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

class zynbFsizeLimit {
 public:
  explicit zynbFsizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ok_ = ok_ && ::sigaction(SIGXFSZ, &ignore, &oldAction_) == 0;
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    EXPECT_TRUE(ok_) << "cannot set a file-size limit";
  }
  ~zynbFsizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  zynbFsizeLimit(const zynbFsizeLimit&) = delete;
  zynbFsizeLimit& operator=(const zynbFsizeLimit&) = delete;

 private:
  bool ok_ = false;
  rlimit old_{};
  struct sigaction oldAction_ {};
};
