#pragma once
// One transport of the device link (the USB device, a serial port or a TCP
// connection) as the link sees it. The link serialises Open, Close and
// Write under its transport lock; Connected may be asked from any thread
// at any time and never waits.
#include <cstdint>
#include <string>

class ITransport {
 public:
  virtual ~ITransport() = default;
  // Closes what this transport has open, then opens Target; BaudRate is the
  // port number for TCP. True when it is up.
  virtual bool Open(const std::string& Target, int BaudRate) = 0;
  virtual void Close() = 0;
  virtual bool Connected() const = 0;
  // Sends Count bytes; true when all of them went out.
  virtual bool Write(const uint8_t* Buf, int Count) = 0;
  // The descriptor the GUI thread watches for received bytes, -1 when
  // closed or when the transport hands its bytes over itself.
  virtual int Fd() const { return -1; }
};
