/*
 * Opens a serial port named either by a device path or by a COM-style name, at the given speed,
 * and writes whole blocks through it.
 */
#include "link/transports/SerialTransport.h"

#include <cctype>

bool TSerialTransport::IsSerialTarget(const std::string& Target) {
  // A /dev/ path is always serial; otherwise the first three letters must spell COM in any case,
  // e.g. com3.
  if (Target.rfind("/dev/", 0) == 0) return true;
  if (Target.size() < 3) return false;
  return std::toupper(static_cast<unsigned char>(Target[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(Target[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(Target[2])) == 'M';
}

bool TSerialTransport::Open(const std::string& Target, int BaudRate) {
  if (Port_.Connected()) Port_.Disconnect();
  if (Target.rfind("/dev/", 0) == 0) {
    Port_.SetComPortPath(Target);
  } else {
    // The path is cleared first so that an earlier /dev/ path does not stay set.
    Port_.SetComPortPath(std::string());
    // The text after the first three characters is the port number, e.g. COM7 gives 7.
    Port_.SetComPort(static_cast<uint16_t>(StrToInt(Target.substr(3))));
  }
  Port_.SetComPortSpeed(static_cast<uint32_t>(BaudRate));
  return Port_.Connect();
}

bool TSerialTransport::Write(const uint8_t* Buf, int Count) {
  // A short count, a give-up included, fails and leaves the port open.
  return Port_.Connected() && Port_.SendData(Buf, Count) == Count;
}
