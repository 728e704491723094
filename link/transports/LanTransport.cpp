/*
 * Maps transport calls onto a TLanClient; a failed write disconnects, so Connected turns false.
 */
#include "link/transports/LanTransport.h"

bool TLanTransport::Open(const std::string& Target, int BaudRate) {
  Client_.Disconnect();
  Client_.Host = Target;
  // Only the low 16 bits count, e.g. 70000 & 0xFFFF gives port 4464.
  Client_.Port = static_cast<uint16_t>(static_cast<uint32_t>(BaudRate) & 0xFFFF);
  return Client_.Connect();
}

bool TLanTransport::Write(const uint8_t* Buf, int Count) {
  if (!Client_.Connected()) return false;
  if (!Client_.WriteDirect(Buf, Count)) {
    Client_.Disconnect();
    return false;
  }
  return true;
}
