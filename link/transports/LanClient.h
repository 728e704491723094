#pragma once
// TCP client over plain sockets: IPv4 connect with a time-out, a write of a
// whole byte block, a check for received bytes that moves them into an
// input buffer without waiting, and reads from that buffer. Not locked: the
// owner serialises the calls; Connected alone may be asked from any thread.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TLanClient {
 public:
  TLanClient() = default;
  ~TLanClient() { Disconnect(); }
  TLanClient(const TLanClient&) = delete;
  TLanClient& operator=(const TLanClient&) = delete;

  std::string Host;
  // Host's IPv4 address, looked up beforehand (a lookup may take long and
  // is no business of the connect); none: the connect fails.
  std::optional<in_addr> Address;
  uint16_t Port = 0;
  int ConnectTimeoutMs = 500;
  int WriteTimeoutMs = 500;  // a write that makes no progress for this long fails

  // Connects to Address:Port. False on any failure.
  bool Connect();
  // Ends the connection (also for other holders of the socket) and drops
  // buffered input.
  void Disconnect();
  bool Connected() const { return Fd_ >= 0; }
  int Fd() const { return Fd_; }  // -1 when not connected
  // Sends all Count bytes; false when the connection failed or stalled.
  bool WriteDirect(const uint8_t* Buf, int Count);
  // Moves what the socket holds into the input buffer without waiting.
  // False when the peer closed the connection or it failed (what was
  // received before stays in the buffer).
  bool CheckForDataOnSource();
  size_t InputSize() const { return Input_.size() - Head_; }
  // Takes Count bytes (at most InputSize()) out of the input buffer.
  int ReadBytes(uint8_t* Buf, int Count);

 private:
  std::atomic<int> Fd_{-1};
  std::vector<uint8_t> Input_;
  size_t Head_ = 0;  // bytes of Input_ already taken
};
