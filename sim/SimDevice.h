#pragma once
// The simulated level monitor: answers the framed protocol as the device
// does, keeps its records, moves its levels by itself and can be told to
// misbehave per command code. Thread-safe and transport-free: the USB, TCP
// and pty front ends feed it host bytes and take its output.
//
// Device decisions worth knowing:
// - Every request is answered with the request's own NDev and Cmd.
// - Acknowledgements (0x05, 0x06, 0x08, 0x0A, 0x7F, 0x80, 0x87) carry one data
//   byte 00.
// - A request whose data length does not fit its command gets no reply and
//   changes nothing; so does an unknown command.
// - 0x87 (write calibration) is taken only between 0x80 01 (enter) and
//   0x80 00 (leave); outside that window it gets no reply and changes nothing.
// - A configuration write (0x05) announcing more than 22 channels or
//   frequencies does not fit the device's tables: no reply, nothing stored.
// - F_RESET is reported by one state reply and then clears itself.
// - While levels are not frozen and the device is on, each full state poll
//   moves every level by a bounded random walk (deterministic seed), sets the
//   over-flag to level > threshold and sets F_NEW_DATA; switched off, it
//   measures nothing. While frozen, levels and flags stay as set, and
//   F_NEW_DATA is set only on the first poll after a SetLevel or SetOver.
// - 0x0A clears the over-flags; 0x7F is acknowledged and changes nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "sim/SimFrames.h"

struct TSimRequest {
  uint64_t TimeMs;  // monotonic ms of the device clock when the frame was complete
  uint8_t NDev;
  uint8_t Cmd;
  std::vector<uint8_t> Data;
};

enum class TSimFaultKind {
  Drop,         // the request is logged but never executed or answered
  Late,         // the reply becomes due Param ms later
  BadChecksum,  // the reply's checksum byte is inverted
  BadEnd,       // the reply ends with 0xAA instead of 0x55
  WrongLength,  // the reply carries Param data bytes (cut or padded with 00)
  WrongCmd,     // the reply carries command code Param (0: the code inverted)
  NoiseBefore,  // Param bytes of noise (0: 5) go out before the reply
  Split,        // the reply goes out in Param pieces (0: 2), 10 ms apart
  Double,       // the reply goes out twice in one piece
  Disconnect,   // the first half of the reply goes out, then the link drops
};

struct TSimFault {
  TSimFaultKind Kind;
  int Count = 1;  // applies to the next Count requests of that command
  int Param = 0;
};

// Status bits of the state reply.
constexpr uint8_t kSimF_EEPROM = 0x01;
constexpr uint8_t kSimF_NEW_LEVELS = 0x02;
constexpr uint8_t kSimF_NEW_DATA = 0x04;
constexpr uint8_t kSimF_RESET = 0x08;
constexpr uint8_t kSimF_POWERED = 0x80;

class TSimDevice {
 public:
  static constexpr int kMaxChannels = 22;        // channel slots of the device's records
  static constexpr int kMaxReplyChannels = 126;  // (255 - 3) / 2: what one state frame holds
  static constexpr int kSplitGapMs = 10;

  TSimDevice();
  explicit TSimDevice(const IClock& Clock);  // the clock must outlive the device

  // Host → device bytes, any chunking. Replies become available through
  // TakeOutput; listeners are told whenever new output was queued.
  void Receive(const uint8_t* Data, size_t Size);
  // Takes up to Max bytes that are due now (late answers appear when due;
  // pieces of a split reply become due one after another).
  size_t TakeOutput(uint8_t* Buf, size_t Max);
  size_t PendingOutput() const;  // bytes due now
  // Ms until the next queued piece is due: 0 = now, -1 = nothing queued.
  int64_t MsUntilDue() const;
  // True once after a Disconnect fault's half reply was taken: the transport
  // should drop the link now.
  bool TakeDisconnectRequest();
  // A new connection: forgets a partly received request, queued output and a
  // pending disconnect request. Device state and faults stay.
  void ResetLink();

  // Called (outside the device's lock, from the thread that queued the
  // output) when output was queued. Remove waits for a running call to end.
  int AddOutputListener(std::function<void()> Fn);
  void RemoveOutputListener(int Id);

  // The request log keeps the latest kMaxLog requests.
  static constexpr size_t kMaxLog = 100000;
  std::vector<TSimRequest> Requests() const;
  void ClearRequests();

  // Faults queue up per command code: each request of that code uses the
  // oldest fault that has Count left.
  void SetFault(uint8_t Cmd, TSimFault Fault);
  void ClearFaults();

  // State.
  void SetVersion(uint8_t Major, uint8_t Minor);
  void SetFirmware(uint8_t A, uint8_t B, uint8_t C);
  void SetHardInfo(const std::array<uint8_t, 14>& Info);
  std::array<uint8_t, 14> HardInfo() const;
  // Stored byte for byte; the state reply then reports byte 155 channels
  // (at most kMaxReplyChannels).
  void SetConfig(const std::array<uint8_t, 156>& Config);
  std::array<uint8_t, 156> Config() const;
  void SetSetup(const std::array<uint8_t, 26>& Setup);
  std::array<uint8_t, 26> Setup() const;
  void SetLevel(int Channel, uint8_t Level);
  void SetOver(int Channel, bool Over);
  uint8_t Level(int Channel) const;
  bool Over(int Channel) const;
  void FreezeLevels(bool Freeze);
  void SetBattery(uint8_t Raw, uint8_t State);
  void SetStatus(uint8_t Bits);  // kSimF_POWERED etc.
  uint8_t Status() const;
  void SetShortState(bool Short);
  bool Powered() const;
  bool InCalibration() const;  // between 0x80 01 and 0x80 00

  // A configuration of Channels channels (0..13), one per band in band
  // order, over the unique ascending frequency list of all 13 bands.
  static std::array<uint8_t, 156> DefaultConfig(int Channels = 13);
  static std::array<uint8_t, 14> DefaultHardInfo();
  static std::array<uint8_t, 26> DefaultSetup();

 private:
  struct TPiece {
    uint64_t DueMs = 0;
    std::vector<uint8_t> Bytes;
    size_t Taken = 0;
    bool DisconnectAfter = false;
  };

  void Init();
  // Executes one complete request; returns the reply data, or false when the
  // device does not answer. Caller holds Mu_.
  bool Execute(const SimFrames::TRequestFrame& Req, std::vector<uint8_t>* Reply);
  void StateReply(std::vector<uint8_t>* Reply);
  void StepLevels();
  bool QueueReply(const SimFrames::TRequestFrame& Req, std::vector<uint8_t> Data);  // Mu_ held
  void QueuePiece(std::vector<uint8_t> Bytes, uint64_t DueMs, bool DisconnectAfter);
  void Notify();
  int ChannelCount() const;  // Mu_ held
  uint32_t NextRandom();

  const IClock& Clock_;
  mutable std::mutex Mu_;
  SimFrames::TRequestDecoder Decoder_;
  std::deque<TPiece> Out_;
  bool DisconnectRequest_ = false;
  std::deque<TSimRequest> Log_;
  std::map<uint8_t, std::deque<TSimFault>> Faults_;

  uint8_t VerMajor_ = 0x51, VerMinor_ = 0x30;
  uint8_t Fw_[3] = {1, 2, 3};
  std::array<uint8_t, 14> HardInfo_{};
  std::array<uint8_t, 156> Config_{};
  std::array<uint8_t, 26> Setup_{};
  std::array<uint8_t, kMaxReplyChannels> Levels_{};
  std::array<bool, kMaxReplyChannels> Over_{};
  bool Frozen_ = false;
  bool LevelsDirty_ = false;
  uint8_t BatRaw_ = 0, BatState_ = 0;
  uint8_t Status_ = kSimF_POWERED;
  bool ShortState_ = false;
  bool Calibrating_ = false;
  uint32_t Rng_ = 0x2545F491u;

  std::mutex ListenMu_;  // held while listeners run
  std::map<int, std::function<void()>> Listeners_;
  int NextListener_ = 1;
};
