/*
 * Defines the destructor out of line, with its default behaviour.
 */
#include "zynb/zynbSEMC.h"

zynbSEMC::~zynbSEMC() = default;
