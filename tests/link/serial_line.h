/*
 * Holds one serial line's settings as a table row and applies them all to a driver through its
 * setters, so rows that omit flow control leave both kinds off.
 */
#pragma once
// Line settings of the serial driver for table-driven tests.
#include "link/transports/ComDrv32.h"

struct TLine {
  uint32_t Baud;
  TComPortDataBits Bits;
  TComPortStopBits Stop;
  TComPortParity Parity;
  TComPortHwHandshaking Hw = hhNONE;
  TComPortSwHandshaking Sw = shNONE;
};

inline void SetLine(TCommPortDriver& Drv, const TLine& L) {
  Drv.SetComPortSpeed(L.Baud);
  Drv.SetComPortDataBits(L.Bits);
  Drv.SetComPortStopBits(L.Stop);
  Drv.SetComPortParity(L.Parity);
  Drv.SetComPortHwHandshaking(L.Hw);
  Drv.SetComPortSwHandshaking(L.Sw);
}
