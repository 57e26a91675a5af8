// Result codes of the register and procedure transfers of every interface
// class (the out-parameter `result` of ReadAddr/WriteAddr, the return value
// of the raw Read/Write). zynbIFC::Result2Err gives their texts.
//
// The low byte holds a plain code. Bit 8 (ZYNB_RES_IO_ERROR) marks a
// link-level i/o error; its details are in bits 9 to 16.
#pragma once

enum : int {
  ZYNB_RES_OK = 0,                // "operation successful"
  ZYNB_RES_INVALID_FUNCTION = 1,  // "invalid function"
  ZYNB_RES_FAILED = 2,            // "operation failed"
  ZYNB_RES_INVALID_ROUTE = 3,     // "invalid routing header"
  ZYNB_RES_INVALID_ADDRESS = 4,   // "invalid address on module"
  ZYNB_RES_INVALID_BUFFER = 5,    // "invalid i/o data buffer"
  ZYNB_RES_WRONG_SIZE = 6,        // "wrong transfer size"
  ZYNB_RES_NOT_OPEN = 7,          // "device is not open"
  ZYNB_RES_I2C_CLOCK_LOW = 10,    // "I2C-bus clock line forced low"
  ZYNB_RES_I2C_NO_ACK = 11,       // "no acknowledge from I2C-bus slave device"
  ZYNB_RES_OPEN_FAILED = 1024,    // "unable to open device"
  ZYNB_RES_RESET_FAILED = 2048,   // "device reset failed"
  ZYNB_RES_TIMEOUT = 4096,        // "timeout"

  // Link-level i/o error and its detail bits.
  ZYNB_RES_IO_ERROR = 0x100,        // "module i/o-error"
  ZYNB_RES_IO_INTERRUPTED = 0x200,  // " - interrupted by signal"
  ZYNB_RES_IO_NO_DEVICE = 0x400,    // " - cannot open device"
  ZYNB_RES_IO_RESET = 0x800,        // " - device reset failed"
  ZYNB_RES_IO_TIMEOUT = 0x1000,     // " - timeout"
  ZYNB_RES_IO_LINK_DOWN = 0x2000,   // " - link down"
  ZYNB_RES_IO_HARD = 0x4000,        // " - link hard error"
  ZYNB_RES_IO_SOFT = 0x8000,        // " - link soft error"
  ZYNB_RES_IO_FRAMING = 0x10000,    // " - link framing error"
};
