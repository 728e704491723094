#pragma once
// A serial port as a transport: "COM<n>" (any letter case) names port n,
// a target starting with "/dev/" names that device.
#include <stdexcept>

#include "link/transports/ComDrv32.h"
#include "link/transports/Transport.h"

// A serial port number that is not an integer; the message is
// "'<rest>' is not a valid integer value".
struct EConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole decimal integer: leading blanks, an optional sign, digits and
// nothing after them; anything else throws EConvertError.
int StrToInt(const std::string& S);

class TSerialTransport final : public ITransport {
 public:
  explicit TSerialTransport(IClock& Clock) : Port_(Clock) {}
  // Whether Target names a serial port rather than a TCP host.
  static bool IsSerialTarget(const std::string& Target);
  // Throws EConvertError when the number after "COM" is not an integer;
  // the port is closed by then.
  bool Open(const std::string& Target, int BaudRate) override;
  void Close() override { Port_.Disconnect(); }
  bool Connected() const override { return Port_.Connected(); }
  bool Write(const uint8_t* Buf, int Count) override;
  int Fd() const override { return Port_.ComHandle(); }

  TCommPortDriver& Driver() { return Port_; }

 private:
  TCommPortDriver Port_;
};
