// Where the outside script programs ("zyndcsSeqTcl", "zyndcsSeqPython")
// are found, for every module that starts one.
#pragma once

#include <string>

namespace zyndcs_seq {

// The path of script program `name`: a name with a "/" as it is; else the
// first executable regular file of that name on PATH, else the one in the
// bin directory next to the server's libraries ("<lib>/../bin"); else the
// name itself (starting it then fails with the pipe's text).
std::string FindScriptProgram(const std::string& name);

}  // namespace zyndcs_seq
