// The server's two named records - the instance record, through which
// clients find the command port, and the display table, through which
// displays find the acquisition processes - looked at again while the
// server runs.
//
// Clients find a record only through the name of its key file under /tmp,
// and take it only when the file there is this user's (zynbSHMDB.h). A
// name taken from the server after it made its record - its key file
// removed, or another user's file renamed over it - would leave the record
// where nobody finds it. The server looks each time it goes online (before
// the acquisition processes fill the table) and before "rtd" starts a
// display, the moments a client is about to look; a record whose name was
// taken is made again under the first name it may take, and the
// watchdog's clean-up commands follow it. What stands at the old name is
// never touched.
#include <string>
#include <vector>

#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbSHMDB.h"
#include "zynb/zynbWatchdog.h"

void zyndcsSRV::RecheckRecords_() {
  // The log names what happened under `label`; the watchdog's commands are
  // swapped when the record moved.
  auto recheck = [this](zynbSHMDB& record, const char* label) {
    const std::vector<std::string> before = record.CleanupCommands();
    const int result = record.Recheck();
    if (result == 0) return;
    if (result < 0) {
      Verbose("zyndcsSRV: %s - %s; not published again - %s\n", label, record.KeyNote().c_str(),
              record.ErrText().c_str());
      return;
    }
    Verbose("zyndcsSRV: %s - %s\n", label, record.KeyNote().c_str());
    if (!watchdog_) return;
    for (const std::string& cmd : before) watchdog_->RemoveCmd(hostName_, cmd);
    for (const std::string& cmd : record.CleanupCommands()) watchdog_->AddCmd(hostName_, cmd);
  };
  if (instanceDb_) recheck(*instanceDb_, "TCP/IP instance database");
  if (rtdDb_) recheck(*rtdDb_, "RTD connection database");
}
