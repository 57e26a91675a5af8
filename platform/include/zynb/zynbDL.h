// The platform's dynamic loader: shared objects opened by name, symbols
// looked up in them, closed again, and the loader's last error text.
//
// Objects are opened with immediate binding (every undefined symbol is
// resolved at open, so a module that cannot work fails to open instead of
// failing at its first call) and with local symbols (one module's names
// never satisfy another's). The error text is the loader's own and is
// cleared by reading it, as the loader does.
#pragma once

#include <string>

// Opens the shared object `file`. A name without "/" is found by the
// loader's own search, else in the program's library directory
// (<program directory>/../lib). The handle, or null with zynbDlError() set.
void* zynbDlOpen(const std::string& file);
// The address of `symbol` in `handle`, or null (zynbDlError() tells why).
void* zynbDlSym(void* handle, const std::string& symbol);
// Closes a handle. 0, or -1 with zynbDlError() set.
int zynbDlClose(void* handle);
// The loader's text of the last failure since the previous call; empty
// when there was none.
std::string zynbDlError();
