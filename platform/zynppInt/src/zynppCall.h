// Internal helpers of the interface library: the reason convention, the
// request/reply transaction of the command link and the data port's
// queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zynpp/zynppWire.h"

namespace zynpp::detail {

// Puts `reason` (within 255 bytes, its start and its end kept: zynbErrKept)
// into `text` and returns `code`.
int Fail(std::string& text, int code, std::string_view reason);
// Clears `text` and returns 0.
int Done(std::string& text);

// Sends `request` on command link `fd` and reads its reply within the reply
// time-out. Returns the process's result: 0 with `reply` holding the reply
// payload (read the answer with Answer()), another value with the process's
// reason in `text`, or -1 when the link failed (reason in `text`).
int Call(int fd, wire::Writer& request, std::vector<std::uint8_t>& reply, std::string& text);

// A reader over a successful reply, placed after the operation code and result.
wire::Reader Answer(const std::vector<std::uint8_t>& reply);

// For a reply whose fields did not parse: -1 with a text naming `what`.
int Malformed(std::string& text, std::string_view what);

// The reason that follows the result of a refusal in `r`; "refused without
// reason" when the process gave none or an empty one, so that a refusal
// always comes with a text.
std::string RefusalReason(wire::Reader& r);

// Runs `query` on a short connection of its own to the data port `port`
// of this host: 0 with `reply` holding the answer (read it with Answer()),
// the process's refusal with its reason, or -1 ("data port: <reason>").
int DataPortQuery(int port, wire::Writer& query, std::vector<std::uint8_t>& reply, std::string& text);

// Collects the processes we started that have ended (no zombies remain),
// but for those whose start is not settled yet.
void ReapChildren();
// Records a started process and the command link it answers on. A process
// whose start is not `settled` is left to its launcher: ReapChildren passes
// it by, so that the launcher alone collects it and reads its exit status;
// WaitGone still collects it. Recording it again settles it.
void AddChild(int pid, int fd, bool settled = true);
// The process behind command link `fd` (0 when unknown); forgets the link.
int TakeChildOfLink(int fd);
// Waits up to `ms` for process `pid` to end (collecting it when it is our
// child); true when it is gone.
bool WaitGone(int pid, int ms);
// Hands our child `pid`, killed and not collected in time, to the program's
// registry of children (zynbChildren.h), whose reaping point collects it
// whenever its end comes - also one whose start was never settled, which
// ReapChildren here would pass by for good.
void LeaveToReaper(int pid);

}  // namespace zynpp::detail
