// The command link of the data-transfer program: the server writes 32-bit
// commands in big-endian order, the program answers each with a 32-bit
// status in the same order, followed by a 256-byte text (NUL-terminated)
// when the status is not 0.
//
//   4  start transferring frames to the server   -> 0
//   6  stop the current exposure                 -> 0 (the frames held back for
//                                                     it are dropped, DttRelay.h)
//   7  stop transferring frames                  -> 0
//   8  end the program                           -> 0, then the program ends
//   any other                                    -> 1, "unknown command <n>"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zyndtt {

class CommandLink {
 public:
  static constexpr std::size_t kTextSize = 256;
  // `log(level, line)`: the program's log.
  using Log = std::function<void(int, const std::string&)>;

  CommandLink(int fd, Log log);
  ~CommandLink();
  CommandLink(const CommandLink&) = delete;
  CommandLink& operator=(const CommandLink&) = delete;

  int Fd() const { return fd_; }
  // Reads what has arrived and answers every whole command in it. false
  // when the link ended (the server closed it, or a reply could not be
  // written) or the program was told to end.
  bool Serve();
  bool Transferring() const { return transferring_; }
  // Whether a stop of the exposure came since the last call.
  bool TakeStop() { return std::exchange(stop_, false); }
  bool EndRequested() const { return end_; }

 private:
  void Answer(std::int32_t command);
  bool Reply(std::int32_t status, const std::string& text);

  int fd_;
  Log log_;
  std::string pending_;  // bytes of a command not complete yet
  bool transferring_ = false;
  bool stop_ = false;
  bool end_ = false;
  bool broken_ = false;
};

}  // namespace zyndtt
