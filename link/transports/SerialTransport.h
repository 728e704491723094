#pragma once
// A serial port as a transport: "COM<n>" (any letter case) names port n,
// a target starting with "/dev/" names that device.
#include "link/MyProcs.h"  // EConvertError, thrown by Open
#include "link/transports/ComDrv32.h"
#include "link/transports/Transport.h"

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
