/*
 * Adapts the USB device to the transport interface. Open always closes first, then reopens by
 * Target and applies line settings and short time-outs, reporting the connected state. Write
 * stages leading zero bytes and then the payload in the device's write buffer before one send.
 */
#include "link/transports/UsbTransport.h"

#include <algorithm>

TUsbTransport::TUsbTransport(IUsbSerialLib& Lib, TProcNewData OnData)
    : Device_(Lib, std::move(OnData)) {}

bool TUsbTransport::Open(const std::string& Target, int BaudRate) {
  Device_.CloseFTDI();
  // Results aren't looked at: after a failed open the rest do nothing.
  Device_.OpenFTDI(Target);
  if (BaudRate > 0) {
    Device_.SetBaudRate(static_cast<uint32_t>(BaudRate));
    Device_.SetDataCharacteristics(8, 1, 0);
  }
  Device_.SetLatencyTimer(2);
  Device_.SetTimeOuts(2, 2);
  return Device_.Connected();
}

bool TUsbTransport::Write(const uint8_t* Buf, int Count) {
  if (!Device_.Connected()) return false;
  const int zeros = nFirstTxZeros;
  if (Count < 0 || zeros + Count > kBuffSize) return false;  // would not fit the buffer
  std::fill_n(Device_.BuffWrite.begin(), zeros, uint8_t{0});
  std::copy_n(Buf, Count, Device_.BuffWrite.begin() + zeros);
  // Example: with nFirstTxZeros 2 and Count 5, the buffer holds 0, 0 and then the 5 bytes, and
  // WriteCount is 7.
  Device_.WriteCount = zeros + Count;
  return Device_.WriteFTDI();
}
