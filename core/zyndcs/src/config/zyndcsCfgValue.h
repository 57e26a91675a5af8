// Values of configuration keyword files (system and detector
// configurations) before they are used.
#pragma once

#include <string>

// An RCS revision stamp "$Revision: 1.5 $" becomes "Revision 1.5";
// any other value has its environment variables ("$NAME") replaced.
// 0, or -1 with the substitution's message in `error`. The value "$RTAPENV"
// of files written for an environment with a real-time database becomes
// "NORQL" when the variable is not set.
int zyndcsCfgValue(std::string value, std::string& out, std::string& error);
