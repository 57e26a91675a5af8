// The two roles of zynbShmEvt.
#pragma once

#include <string>

// Dispatcher: joins the registry `name` as a subscriber and forwards each
// published buffer to the process on descriptor `fd` (4-byte segment id out,
// 4-byte acknowledgement back). Its start is answered on `fd` with a 4-byte
// non-zero status, or 0, a 4-byte length and the error text with its NUL.
// Ends on SIGTERM, SIGINT or SIGHUP, or when `fd` closes. Exit code 0, or 1
// when the start failed.
int ShmEvtDispatch(const std::string& name, int fd);

// Watchdog clean-up after a dead exporter: removes the registry's segment,
// semaphore set and key file when no live process is attached (the attach
// count is kept with SEM_UNDO), and leaves a registry in use alone.
// Exit code 0, or 1 for an invalid name or a key file that is not ours.
int ShmEvtUpdate(const std::string& name);
