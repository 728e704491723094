#pragma once
// The USB device as a transport: opened by its serial number, at the given
// baud rate with 8 data bits, one stop bit and no parity (a rate of 0 or
// less keeps the device's own), 2 ms latency and 2 ms library time-outs.
// Received chunks go to the new-data callback from the device's reader.
#include <memory>

#include "link/transports/FTDI_IO.h"
#include "link/transports/Transport.h"

class TUsbTransport final : public ITransport {
 public:
  TUsbTransport(IUsbSerialLib& Lib, TProcNewData OnData);
  bool Open(const std::string& Target, int BaudRate) override;
  void Close() override { Device_.CloseFTDI(); }
  bool Connected() const override { return Device_.Connected(); }
  bool Write(const uint8_t* Buf, int Count) override;

  TFT_Device& Device() { return Device_; }
  uint8_t nFirstTxZeros = 0;  // zero bytes sent ahead of every write

 private:
  TFT_Device Device_;
};
