#pragma once
// A model USB-serial chip behind the libusb calls that libftdi1 and our
// backend make: this test program defines those libusb functions itself,
// and the dynamic linker finds the program's definitions before the
// library's, so the real libftdi1 runs against the model.
//
// The model, in real time:
// - a 128-byte transmit buffer that drains to the device at the baud rate;
//   a bulk-out transfer hands over 64-byte packets while the buffer has
//   room for one, waits while it has not, and at its time-out reports
//   what moved;
// - received bytes come from the device at the baud rate into a receive
//   buffer of the chip (never full: no byte is lost on the device side);
//   bulk-in packets are two status bytes and up to 62 data bytes, sent
//   when 62 bytes are held (a full packet) or when the latency timer runs
//   out (a short packet, maybe without data); the timer restarts with every
//   packet, with a seeded jitter of up to half a millisecond; a transfer
//   ends at a short packet, when the buffer is full or at its time-out
//   with what moved;
// - a pulled cable: every call on a handle opened before fails with
//   LIBUSB_ERROR_NO_DEVICE for good; the chip is not listed until it is
//   plugged back, and comes back fresh (kernel driver bound, default
//   settings, empty buffers).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// What sits on the chip's serial side.
class IModelPeer {
 public:
  virtual ~IModelPeer() = default;
  // Bytes that left the chip's transmit line.
  virtual void FromHost(const uint8_t* Data, size_t Size) = 0;
  // Up to Max bytes the device sends now (0: the line is idle).
  virtual size_t ToHost(uint8_t* Buf, size_t Max) = 0;
};

class TModelChip {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kTxBuffer = 128;
  static constexpr unsigned kPacket = 64;
  static constexpr unsigned kPacketData = kPacket - 2;
  static constexpr unsigned char kBulkIn = 0x81;
  static constexpr unsigned char kBulkOut = 0x02;

  static TModelChip& Get();

  // A fresh chip, plugged in, with Peer on its serial side (may be null:
  // sends nothing and swallows what it gets).
  void Reset(IModelPeer* Peer, uint32_t Seed = 1);
  void SetAttached(bool Attached);
  bool Attached();
  void SetPeer(IModelPeer* Peer);
  // Wakes transfers waiting on the line (new bytes from the peer).
  void Kick();

  // The next bulk-in transfer (and a later one, until Release) stays in
  // the model, moving nothing, until Release.
  void HoldBulkIn();
  void ReleaseBulkIn();
  // At the next bulk-in transfer whose time-out is no longer than the
  // latency timer (the last one of a wait), Start(peer) is called (under
  // the model's lock: it must not call the model) to begin a burst, and
  // the chip's latency timer runs out just after the burst's first byte
  // came in (1.5 byte times).
  void ArmBurst(std::function<void(IModelPeer&)> Start);
  bool InHeldBulkIn();

  // ---- what the model saw ----
  struct TCounts {
    uint64_t TxToDevice = 0;     // bytes that left the transmit line
    uint64_t RxFromDevice = 0;   // bytes that came in on the receive line
    uint64_t RxToHost = 0;       // data bytes sent in bulk-in packets
    uint64_t InTransfers = 0;    // bulk-in transfers started
    uint64_t InWithData = 0;     // bulk-in transfers that carried data bytes
    uint64_t MostInPackets = 0;  // most packets one bulk-in transfer carried
    uint64_t OutTransfers = 0;   // bulk-out transfers started
    uint64_t OutTimeouts = 0;    // bulk-out transfers that timed out having moved bytes
    uint64_t DeadCalls = 0;      // calls on a handle of an earlier plug-in
    uint64_t Claims = 0;
    uint64_t Bursts = 0;  // armed bursts started
    int OpenHandles = 0;
    int Contexts = 0;
  };
  TCounts Counts();
  uint32_t BaudRate();
  int LatencyMs();
  bool KernelDriverBound();

  // ---- the libusb side (called by the definitions of the libusb functions) ----
  struct TDevice;
  struct THandle;
  int GetDeviceList(TDevice*** List);
  bool IsOurs(TDevice* Dev);
  int Open(TDevice* Dev, THandle** Handle);
  void Close(THandle* H);
  int Claim(THandle* H, int Iface);
  int Release(THandle* H, int Iface);
  int SetAutoDetach(THandle* H, int Enable);
  int KernelDriverActive(THandle* H, int Iface);
  int DetachKernelDriver(THandle* H, int Iface);
  int AttachKernelDriver(THandle* H, int Iface);
  int StringDescriptor(THandle* H, uint8_t Index, unsigned char* Data, int Length);
  int Control(THandle* H, uint8_t RequestType, uint8_t Request, uint16_t Value, uint16_t Index,
              unsigned char* Data, uint16_t Length);
  int Bulk(THandle* H, unsigned char Endpoint, unsigned char* Data, int Length, int* Transferred,
           unsigned TimeoutMs);
  int GetConfiguration(THandle* H, int* Config);
  void ContextMade(int Delta);

 private:
  TModelChip() = default;
  bool Alive(const THandle* H) const;  // Mu_ held
  // Brings the line up to Now: drains the transmit buffer, takes what the
  // device sends. Mu_ held.
  void Advance(Clock::time_point Now);
  double BytesPerMs() const;  // Mu_ held
  // Sleeps until At, or until the handle dies (a pulled cable).
  void WaitUntil(std::unique_lock<std::mutex>& Lk, const THandle* H, Clock::time_point At);
  int BulkIn(std::unique_lock<std::mutex>& Lk, THandle* H, unsigned char* Data, int Length,
             int* Transferred, unsigned TimeoutMs);
  int BulkOut(std::unique_lock<std::mutex>& Lk, THandle* H, const unsigned char* Data, int Length,
              int* Transferred, unsigned TimeoutMs);

  std::mutex Mu_;
  std::condition_variable Cv_;
  IModelPeer* Peer_ = nullptr;
  std::vector<std::unique_ptr<TDevice>> Devices_;  // one per plug-in; the last is current
  bool Attached_ = true;
  bool DriverBound_ = true;
  THandle* Claimer_ = nullptr;
  uint32_t Baud_ = 9600;
  int LatencyMs_ = 16;
  std::deque<uint8_t> Tx_, Rx_;
  double TxCredit_ = 0, RxCredit_ = 0;
  Clock::time_point Last_{}, NextTick_{};
  std::mt19937 Rng_{1};
  bool Hold_ = false, InHold_ = false;
  bool BurstArmed_ = false;
  std::function<void(IModelPeer&)> Burst_;
  TCounts Counts_;
};
