// The server's installed exposure driver.
#include <memory>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"

void zyndcsExpDrvDeleter::operator()(zyndcsEXPDRV* driver) const noexcept { delete driver; }

void zyndcsSRV::ExpDrv(std::unique_ptr<zyndcsEXPDRV> driver) {
  // The exposure lock keeps a receiver thread from using the old driver
  // while it goes.
  const zynbSemGuard lock(expSem_.get());
  expDrv_.reset(driver.release());
}
