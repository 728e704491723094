#pragma once
// A TCP connection as a transport: the target is the host, the number the
// port (its low 16 bits), the host's address looked up beforehand. A
// failed write ends the connection.
#include "link/transports/LanClient.h"
#include "link/transports/Transport.h"

class TLanTransport final : public ITransport {
 public:
  bool Open(const std::string& Target, int BaudRate) override;
  void Close() override { Client_.Disconnect(); }
  bool Connected() const override { return Client_.Connected(); }
  bool Write(const uint8_t* Buf, int Count) override;
  int Fd() const override { return Client_.Fd(); }

  // The target's address, looked up before Open (which runs under the
  // link's lock and must not wait for a resolver); none: Open fails.
  void SetAddress(std::optional<in_addr> Addr) { Client_.Address = Addr; }
  TLanClient& Client() { return Client_; }

 private:
  TLanClient Client_;
};
