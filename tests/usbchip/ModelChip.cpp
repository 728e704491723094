/*
 * Models a USB serial chip behind the libusb C functions that libftdi1 and the backend call. The
 * extern "C" functions at the end hand out the model's own TDevice, THandle and TContext objects
 * as libusb's opaque pointers and route each call to the single TModelChip, whose state Mu_
 * guards. Every call first runs Advance, which moves bytes between the host-side Tx_ and Rx_
 * buffers and the attached IModelPeer at the pace of the set baud rate. Bulk transfers sleep on
 * Cv_ until the line rate or the latency timer lets a packet go or their time-out passes; calls
 * that change state notify Cv_ so sleepers recompute. Each Reset or replug appends a new TDevice,
 * so handles on older ones fail with LIBUSB_ERROR_NO_DEVICE and are counted in DeadCalls.
 */
#include "tests/usbchip/ModelChip.h"

// libusb's header uses zero-sized arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The chip's control requests the model acts on.
constexpr uint8_t kReqReset = 0x00;
constexpr uint8_t kReqSetBaud = 0x03;
constexpr uint8_t kReqSetLatency = 0x09;
constexpr uint8_t kReqGetLatency = 0x0A;
// Values of a reset request: 0 purges both buffers, kPurgeRx only Rx_, kPurgeTx only Tx_.
constexpr uint16_t kPurgeRx = 1, kPurgeTx = 2;
// Modem and line status at the head of every bulk-in packet.
constexpr uint8_t kModemStatus = 0x01, kLineStatus = 0x60;

// Identities reported by libusb_get_device_descriptor.
constexpr uint16_t kVendor = 0x0403, kProduct = 0x6001, kRevision = 0x0600;
constexpr int kInterface = 0;
constexpr int kConfiguration = 1;

// The chip's baud-rate divisor (eighths coded in three bits over the
// 3 MHz base) back to a rate.
uint32_t DecodeBaud(uint16_t Value, uint16_t Index) {
  // A 17-bit code: Value's 16 bits plus bit 0 of Index as bit 16. Its low 14 bits are the whole
  // divisor and bits 14 to 16 pick the eighths through kEighths. Example: Value 0x4138, Index 0
  // gives enc 16696, so the whole part is 312 and code 1 picks 4 eighths; div8 = 312*8 + 4 = 2500,
  // and 24000000 / 2500 = 9600.
  const uint32_t enc = Value | (uint32_t(Index & 0x01) << 16);
  // Codes 0 and 1 are special rates, not divisors.
  if (enc == 0) return 3000000;
  if (enc == 1) return 2000000;
  static const int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const uint32_t div8 = (enc & 0x3FFF) * 8 + uint32_t(kEighths[(enc >> 14) & 7]);
  // A zero divisor falls back to the base rate; the 0.5 rounds to the nearest whole rate.
  return div8 == 0 ? 3000000 : static_cast<uint32_t>(3000000.0 * 8 / div8 + 0.5);
}

// One allocation holds a config descriptor and everything it points to. Config is the first
// member, so the pointer handed out is the block's address, and libusb_free_config_descriptor can
// delete the whole block through it.
struct TConfigBlock {
  libusb_config_descriptor Config;
  libusb_interface Iface;
  libusb_interface_descriptor Alt;
  libusb_endpoint_descriptor Ep[2];
};

}  // namespace

// Plug is the device's index in Devices_, counting each plug-in since the process started.
struct TModelChip::TDevice {
  int Plug = 0;
};

// Dev is the plug the handle was opened on; AutoDetach decides whether claiming may unbind the
// kernel driver and releasing may rebind it.
struct TModelChip::THandle {
  TDevice* Dev = nullptr;
  bool AutoDetach = false;
};

TModelChip& TModelChip::Get() {
  static TModelChip chip;
  return chip;
}

void TModelChip::Reset(IModelPeer* Peer, uint32_t Seed) {
  std::lock_guard<std::mutex> lk(Mu_);
  Peer_ = Peer;
  Attached_ = true;
  DriverBound_ = true;
  Claimer_ = nullptr;
  // Appending a new device makes every handle on an earlier one dead, since Alive compares against
  // Devices_.back(). Old devices stay allocated so stale pointers remain comparable.
  Devices_.push_back(std::make_unique<TDevice>(TDevice{int(Devices_.size())}));
  Baud_ = 9600;
  LatencyMs_ = 16;
  Tx_.clear();
  Rx_.clear();
  TxCredit_ = RxCredit_ = 0;
  Last_ = NextTick_ = Clock::now();
  Rng_.seed(Seed);
  Hold_ = InHold_ = false;
  BurstArmed_ = false;
  // The open-handle and context counts survive the reset, so anything a test left open still shows
  // in ExpectAllGivenBack; every other counter starts again at zero.
  const int handles = Counts_.OpenHandles, contexts = Counts_.Contexts;
  Counts_ = TCounts{};
  Counts_.OpenHandles = handles;
  Counts_.Contexts = contexts;
  // Wakes transfers still sleeping, which then find their handles dead and return.
  Cv_.notify_all();
}

void TModelChip::SetAttached(bool Attached) {
  std::lock_guard<std::mutex> lk(Mu_);
  // A repeated call changes nothing, so a second unplug does not drop state twice.
  if (Attached == Attached_) return;
  Attached_ = Attached;
  // Plugging in or out ends any claim.
  Claimer_ = nullptr;
  if (Attached) {
    // A fresh chip: the kernel binds its serial driver at once.
    Devices_.push_back(std::make_unique<TDevice>(TDevice{int(Devices_.size())}));
    DriverBound_ = true;
    Baud_ = 9600;
    LatencyMs_ = 16;
    Tx_.clear();
    Rx_.clear();
    TxCredit_ = RxCredit_ = 0;
    Last_ = NextTick_ = Clock::now();
  } else {
    // Unplugged, Devices_ is unchanged but Alive fails on Attached_, so every handle goes dead at
    // once.
    DriverBound_ = false;
  }
  Cv_.notify_all();
}

bool TModelChip::Attached() {
  std::lock_guard<std::mutex> lk(Mu_);
  return Attached_;
}

void TModelChip::SetPeer(IModelPeer* Peer) {
  std::lock_guard<std::mutex> lk(Mu_);
  // Advances first so bytes already due are exchanged with the old peer before the switch.
  Advance(Clock::now());
  Peer_ = Peer;
}

// Wakes sleeping transfers without changing state; they loop, run Advance and see whatever the
// peer can now give.
void TModelChip::Kick() { Cv_.notify_all(); }

// The next bulk-in transfer parks before setting its deadline and stays parked until
// ReleaseBulkIn, whatever its time-out.
void TModelChip::HoldBulkIn() {
  std::lock_guard<std::mutex> lk(Mu_);
  Hold_ = true;
}

// Start runs on the peer at the start of the next bulk-in transfer whose time-out is no longer
// than the latency timer.
void TModelChip::ArmBurst(std::function<void(IModelPeer&)> Start) {
  std::lock_guard<std::mutex> lk(Mu_);
  Burst_ = std::move(Start);
  BurstArmed_ = true;
}

void TModelChip::ReleaseBulkIn() {
  std::lock_guard<std::mutex> lk(Mu_);
  Hold_ = false;
  Cv_.notify_all();
}

// True while a transfer is parked by HoldBulkIn, so a test can wait until one is.
bool TModelChip::InHeldBulkIn() {
  std::lock_guard<std::mutex> lk(Mu_);
  return InHold_;
}

TModelChip::TCounts TModelChip::Counts() {
  std::lock_guard<std::mutex> lk(Mu_);
  // Advances first so the byte counters include what the elapsed time has moved.
  Advance(Clock::now());
  return Counts_;
}

uint32_t TModelChip::BaudRate() {
  std::lock_guard<std::mutex> lk(Mu_);
  return Baud_;
}

int TModelChip::LatencyMs() {
  std::lock_guard<std::mutex> lk(Mu_);
  return LatencyMs_;
}

bool TModelChip::KernelDriverBound() {
  std::lock_guard<std::mutex> lk(Mu_);
  return DriverBound_;
}

void TModelChip::ContextMade(int Delta) {
  std::lock_guard<std::mutex> lk(Mu_);
  Counts_.Contexts += Delta;
}

// Caller holds Mu_. A handle lives only while the chip is attached and its device is the newest
// plug.
bool TModelChip::Alive(const THandle* H) const {
  return Attached_ && !Devices_.empty() && H->Dev == Devices_.back().get();
}

// Example: 9600 baud gives 0.96 bytes a millisecond.
double TModelChip::BytesPerMs() const { return Baud_ / 10.0 / 1000.0; }  // 8N1: ten bits a byte

// Turns elapsed time into byte credit at the line rate, keeping fractions between calls. Example
// at 9600 baud: 10 ms adds 9.6, so 9 bytes move and 0.6 stays banked.
void TModelChip::Advance(Clock::time_point Now) {
  // A clock that has not moved gives nothing, so calling this often is harmless.
  if (Now <= Last_) return;
  const double ms = std::chrono::duration<double, std::milli>(Now - Last_).count();
  Last_ = Now;
  // Last_ still moves while unplugged, so no backlog of time builds up.
  if (!Attached_) return;
  const double rate = BytesPerMs();
  if (!Tx_.empty()) {
    TxCredit_ += ms * rate;
    const size_t n = std::min(Tx_.size(), static_cast<size_t>(TxCredit_));
    if (n > 0) {
      std::vector<uint8_t> out(Tx_.begin(), Tx_.begin() + static_cast<std::ptrdiff_t>(n));
      Tx_.erase(Tx_.begin(), Tx_.begin() + static_cast<std::ptrdiff_t>(n));
      TxCredit_ -= double(n);
      Counts_.TxToDevice += n;
      if (Peer_) Peer_->FromHost(out.data(), n);
    }
    // An empty Tx_ drops the leftover fraction, so idle time is not banked for a later write.
    if (Tx_.empty()) TxCredit_ = 0;
  }
  // Receive credit grows whether or not anything is being sent; the peer is asked for up to the
  // whole credit.
  RxCredit_ += ms * rate;
  const size_t want = static_cast<size_t>(RxCredit_);
  if (want > 0) {
    std::vector<uint8_t> in(want);
    const size_t got = Peer_ ? Peer_->ToHost(in.data(), want) : 0;
    Rx_.insert(Rx_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(got));
    Counts_.RxFromDevice += got;
    // An idle line banks no time for later bytes.
    RxCredit_ = got < want ? 0 : RxCredit_ - double(got);
  }
}

// The list has n + 1 zeroed entries, so it ends with a null; only the newest device is listed.
// libusb_free_device_list frees it with std::free to match calloc.
int TModelChip::GetDeviceList(TDevice*** List) {
  std::lock_guard<std::mutex> lk(Mu_);
  const int n = Attached_ ? 1 : 0;
  auto** list = static_cast<TDevice**>(std::calloc(size_t(n) + 1, sizeof(TDevice*)));
  if (list == nullptr) return LIBUSB_ERROR_NO_MEM;
  if (n == 1) list[0] = Devices_.back().get();
  *List = list;
  return n;
}

// Recognises any device ever made, older plugs included.
bool TModelChip::IsOurs(TDevice* Dev) {
  std::lock_guard<std::mutex> lk(Mu_);
  for (const auto& d : Devices_)
    if (d.get() == Dev) return true;
  return false;
}

int TModelChip::Open(TDevice* Dev, THandle** Handle) {
  std::lock_guard<std::mutex> lk(Mu_);
  // Opening an older plug or an unplugged chip fails.
  if (!Attached_ || Devices_.empty() || Dev != Devices_.back().get()) return LIBUSB_ERROR_NO_DEVICE;
  *Handle = new THandle{Dev, false};
  ++Counts_.OpenHandles;
  return 0;
}

void TModelChip::Close(THandle* H) {
  std::lock_guard<std::mutex> lk(Mu_);
  // Closing the handle drops its claim; only a release gives the chip back
  // to the kernel driver.
  if (Claimer_ == H) Claimer_ = nullptr;
  --Counts_.OpenHandles;
  delete H;
}

int TModelChip::Claim(THandle* H, int Iface) {
  std::lock_guard<std::mutex> lk(Mu_);
  // The comma expression counts the call on a dead handle, then returns the error.
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  if (Iface != kInterface) return LIBUSB_ERROR_NOT_FOUND;
  // Another handle's claim makes the chip busy; the same handle may claim again, and each success
  // counts.
  if (Claimer_ != nullptr && Claimer_ != H) return LIBUSB_ERROR_BUSY;
  // A bound kernel driver blocks the claim unless the handle asked for auto-detach, which unbinds
  // it here.
  if (DriverBound_) {
    if (!H->AutoDetach) return LIBUSB_ERROR_BUSY;
    DriverBound_ = false;
  }
  Claimer_ = H;
  ++Counts_.Claims;
  return 0;
}

int TModelChip::Release(THandle* H, int Iface) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  if (Iface != kInterface || Claimer_ != H) return LIBUSB_ERROR_NOT_FOUND;
  Claimer_ = nullptr;
  // Without auto-detach the driver stays unbound until AttachKernelDriver.
  if (H->AutoDetach) DriverBound_ = true;
  return 0;
}

int TModelChip::SetAutoDetach(THandle* H, int Enable) {
  std::lock_guard<std::mutex> lk(Mu_);
  // No Alive check, so this succeeds on a dead handle too.
  H->AutoDetach = Enable != 0;
  return 0;
}

int TModelChip::KernelDriverActive(THandle* H, int) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  return DriverBound_ ? 1 : 0;
}

int TModelChip::DetachKernelDriver(THandle* H, int) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  if (!DriverBound_) return LIBUSB_ERROR_NOT_FOUND;
  DriverBound_ = false;
  return 0;
}

int TModelChip::AttachKernelDriver(THandle* H, int) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  // Refused while any handle holds the claim.
  if (DriverBound_ || Claimer_ != nullptr) return LIBUSB_ERROR_BUSY;
  DriverBound_ = true;
  return 0;
}

int TModelChip::StringDescriptor(THandle* H, uint8_t Index, unsigned char* Data, int Length) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  // Index 1 and 2 give fixed texts; any other index gives the serial.
  const char* text = Index == 1 ? "Model" : Index == 2 ? "USB serial model" : "VARN41";
  if (Length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  // The text is cut to fit with its terminator; the count returned excludes it. Example: Length 4
  // writes three characters and a zero and returns 3.
  const int n = std::min<int>(static_cast<int>(std::strlen(text)), Length - 1);
  std::memcpy(Data, text, size_t(n));
  Data[n] = 0;
  return n;
}

int TModelChip::GetConfiguration(THandle* H, int* Config) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  *Config = kConfiguration;
  return 0;
}

int TModelChip::Control(THandle* H, uint8_t RequestType, uint8_t Request, uint16_t Value,
                        uint16_t Index, unsigned char* Data, uint16_t Length) {
  std::lock_guard<std::mutex> lk(Mu_);
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  Advance(Clock::now());
  // Every device-to-host request is answered with a zero-filled reply of the full Length; only the
  // latency read has content.
  if ((RequestType & LIBUSB_ENDPOINT_IN) != 0) {
    if (Length > 0 && Data != nullptr) std::memset(Data, 0, Length);
    if (Request == kReqGetLatency && Length >= 1) Data[0] = static_cast<unsigned char>(LatencyMs_);
    return Length;
  }
  switch (Request) {
    case kReqReset:
      if (Value == 0 || Value == kPurgeRx) Rx_.clear();
      if (Value == 0 || Value == kPurgeTx) Tx_.clear();
      break;
    case kReqSetBaud:
      Baud_ = DecodeBaud(Value, Index);
      break;
    case kReqSetLatency:
      // Only the low byte counts, and it is raised to at least 1: Value 0 sets 1 ms.
      LatencyMs_ = std::max<int>(1, Value & 0xFF);
      break;
    default:
      break;
  }
  // Sleeping transfers wake and recompute with the new rate, latency or emptied buffers.
  Cv_.notify_all();
  return 0;
}

int TModelChip::Bulk(THandle* H, unsigned char Endpoint, unsigned char* Data, int Length,
                     int* Transferred, unsigned TimeoutMs) {
  std::unique_lock<std::mutex> lk(Mu_);
  *Transferred = 0;
  if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
  if (Claimer_ != H) return LIBUSB_ERROR_IO;  // transfers need the interface claimed
  if (Endpoint == kBulkIn) return BulkIn(lk, H, Data, Length, Transferred, TimeoutMs);
  if (Endpoint == kBulkOut) return BulkOut(lk, H, Data, Length, Transferred, TimeoutMs);
  // Any endpoint other than the two bulk ones stalls.
  return LIBUSB_ERROR_PIPE;
}

// Loops because wait_until also ends on each notify; it stops early once the handle dies, and the
// caller checks that afterwards.
void TModelChip::WaitUntil(std::unique_lock<std::mutex>& Lk, const THandle* H,
                           Clock::time_point At) {
  while (Clock::now() < At && Alive(H)) Cv_.wait_until(Lk, At);
}

int TModelChip::BulkOut(std::unique_lock<std::mutex>& Lk, THandle* H, const unsigned char* Data,
                        int Length, int* Transferred, unsigned TimeoutMs) {
  // Counted on entry, whether or not the transfer later succeeds.
  ++Counts_.OutTransfers;
  // libusb takes a time-out of 0 as "for ever".
  const auto deadline = TimeoutMs == 0 ? Clock::time_point::max()
                                       : Clock::now() + std::chrono::milliseconds(TimeoutMs);
  int moved = 0;
  for (;;) {
    const auto now = Clock::now();
    Advance(now);
    *Transferred = moved;
    if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
    if (moved >= Length) return 0;
    const size_t pkt = std::min<size_t>(kPacket, size_t(Length - moved));
    const size_t room = kTxBuffer - std::min(kTxBuffer, Tx_.size());
    // A packet goes into Tx_ only when kTxBuffer has room for all of it; the loop then tries the
    // next one at once.
    if (room >= pkt) {
      Tx_.insert(Tx_.end(), Data + moved, Data + moved + pkt);
      moved += static_cast<int>(pkt);
      continue;
    }
    // Time for the line to drain the missing room, less the credit already banked. Example at 9600
    // baud: 10 bytes short with 0.4 credit waits (10 - 0.4) / 0.96 = 10 ms.
    const double waitMs = (double(pkt - room) - TxCredit_) / BytesPerMs();
    const auto roomAt =
        now + std::chrono::microseconds(static_cast<int64_t>(std::max(waitMs, 0.05) * 1000));
    if (roomAt > deadline) {
      // The room comes after the time-out: the transfer ends then with
      // what moved, however late this thread gets to run.
      WaitUntil(Lk, H, deadline);
      Advance(Clock::now());
      *Transferred = moved;
      if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
      // OutTimeouts counts only time-outs that moved part of the data.
      if (moved > 0) ++Counts_.OutTimeouts;
      return LIBUSB_ERROR_TIMEOUT;
    }
    // Wakes at roomAt or on a notify, then loops to advance and retry.
    Cv_.wait_until(Lk, roomAt);
  }
}

int TModelChip::BulkIn(std::unique_lock<std::mutex>& Lk, THandle* H, unsigned char* Data,
                       int Length, int* Transferred, unsigned TimeoutMs) {
  ++Counts_.InTransfers;
  // A held transfer waits with no time-out; InHold_ shows a test that it is parked.
  if (Hold_) {
    InHold_ = true;
    Cv_.wait(Lk, [&] { return !Hold_; });
    InHold_ = false;
  }
  const auto deadline = TimeoutMs == 0 ? Clock::time_point::max()
                                       : Clock::now() + std::chrono::milliseconds(TimeoutMs);
  if (BurstArmed_ && TimeoutMs > 0 && TimeoutMs <= unsigned(LatencyMs_)) {
    // A burst that starts now, with the latency timer running out just
    // after its first byte: the first packet goes out within this short
    // transfer, the next one only after its time-out.
    BurstArmed_ = false;
    ++Counts_.Bursts;
    Advance(Clock::now());
    if (Peer_) Burst_(*Peer_);
    // The tick falls 1.5 byte-times ahead. Example at 9600 baud: 1500 / 0.96 is about 1562
    // microseconds, after the first byte (about 1042) and before the second (about 2083).
    NextTick_ = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(1500 / BytesPerMs()));
  }
  int moved = 0;
  uint64_t packets = 0;
  bool carried = false;  // data bytes went out in this transfer
  // Each latency tick gets 0 to 500 microseconds of jitter from Rng_, which Reset seeds so a run
  // repeats.
  std::uniform_int_distribution<int> jitterUs(0, 500);
  // Writes one packet at Data + moved: the two status bytes, then N bytes taken from the front of
  // Rx_; it also updates the counters and restarts the latency timer from Now.
  auto emit = [&](size_t N, Clock::time_point Now) {
    // MostInPackets keeps the most packets any single transfer has carried.
    Counts_.MostInPackets = std::max(Counts_.MostInPackets, ++packets);
    // InWithData counts transfers, once each, not packets.
    if (N > 0 && !carried) ++Counts_.InWithData;
    carried = carried || N > 0;
    Data[moved] = kModemStatus;
    Data[moved + 1] = kLineStatus;
    for (size_t i = 0; i < N; ++i) Data[size_t(moved) + 2 + i] = Rx_[i];
    Rx_.erase(Rx_.begin(), Rx_.begin() + static_cast<std::ptrdiff_t>(N));
    moved += static_cast<int>(N + 2);
    Counts_.RxToHost += N;
    NextTick_ =
        Now + std::chrono::milliseconds(LatencyMs_) + std::chrono::microseconds(jitterUs(Rng_));
  };
  for (;;) {
    const auto now = Clock::now();
    Advance(now);
    *Transferred = moved;
    if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
    const int room = Length - moved;
    if (Rx_.size() >= kPacketData) {
      // A buffer filled exactly ends the transfer successfully; one with room for less than
      // kPacket fails with an overflow instead of cutting a packet.
      if (room == 0) return 0;
      if (room < int(kPacket)) return LIBUSB_ERROR_OVERFLOW;
      emit(kPacketData, now);
      continue;  // a full packet does not end the transfer
    }
    // At the latency tick whatever is buffered goes as a short packet, possibly just the two
    // status bytes with no data.
    if (now >= NextTick_) {
      if (room == 0) return 0;
      if (room < int(Rx_.size() + 2)) return LIBUSB_ERROR_OVERFLOW;
      emit(Rx_.size(), now);
      *Transferred = moved;
      return 0;  // a short packet ends it
    }
    if (now >= deadline) return LIBUSB_ERROR_TIMEOUT;
    // The next packet: at the latency tick, or when a full packet may be
    // held at the earliest.
    const double fullMs = (double(kPacketData - Rx_.size()) - RxCredit_) / BytesPerMs();
    const auto fullAt =
        now + std::chrono::microseconds(static_cast<int64_t>(std::max(fullMs, 0.05) * 1000));
    // Sleeps until the earlier of the two, or until a notify.
    const auto next = std::min(NextTick_, fullAt);
    if (next > deadline) {
      // None before the time-out: the transfer ends then with what moved,
      // however late this thread gets to run.
      WaitUntil(Lk, H, deadline);
      Advance(Clock::now());
      // Unlike a timed-out write, no byte count is reported after this wait: the last pass already
      // set it.
      if (!Alive(H)) return ++Counts_.DeadCalls, LIBUSB_ERROR_NO_DEVICE;
      return LIBUSB_ERROR_TIMEOUT;
    }
    Cv_.wait_until(Lk, next);
  }
}

// ---- the libusb functions libftdi1 and the backend call ----

namespace {
TModelChip& Chip() { return TModelChip::Get(); }
// The opaque libusb pointers are the model's own objects, cast back and forth.
TModelChip::TDevice* Dev(libusb_device* D) { return reinterpret_cast<TModelChip::TDevice*>(D); }
TModelChip::THandle* Hnd(libusb_device_handle* H) {
  return reinterpret_cast<TModelChip::THandle*>(H);
}
// A distinct allocation per libusb_init, so each context can be counted and deleted.
struct TContext {
  int Magic = 0x5A5A;
};
}  // namespace

extern "C" {

int libusb_init(libusb_context** Ctx) {
  if (Ctx == nullptr) return 0;  // the default context: nothing to keep
  *Ctx = reinterpret_cast<libusb_context*>(new TContext);
  // Counted so ExpectAllGivenBack sees a context that libusb_exit never freed.
  Chip().ContextMade(+1);
  return 0;
}

void libusb_exit(libusb_context* Ctx) {
  if (Ctx == nullptr) return;
  Chip().ContextMade(-1);
  delete reinterpret_cast<TContext*>(Ctx);
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** List) {
  TModelChip::TDevice** list = nullptr;
  // On LIBUSB_ERROR_NO_MEM the list stays null and the error is returned as the count.
  const int n = Chip().GetDeviceList(&list);
  *List = reinterpret_cast<libusb_device**>(list);
  return n;
}

void libusb_free_device_list(libusb_device** List, int) { std::free(List); }
// Reference counting does nothing: Devices_ keeps every TDevice for the process.
libusb_device* libusb_ref_device(libusb_device* D) { return D; }
void libusb_unref_device(libusb_device*) {}
uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
// Each plug gets a new address. Example: Plug 3 gives 5; Plug 100 wraps to 2.
uint8_t libusb_get_device_address(libusb_device* D) {
  return static_cast<uint8_t>(2 + (D != nullptr ? Dev(D)->Plug % 100 : 0));
}

// String indexes 1 to 3 match StringDescriptor, where index 3 falls to the serial.
int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* Desc) {
  *Desc = libusb_device_descriptor{};
  Desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  Desc->bDescriptorType = LIBUSB_DT_DEVICE;
  Desc->bcdUSB = 0x0200;
  Desc->bMaxPacketSize0 = 8;
  Desc->idVendor = kVendor;
  Desc->idProduct = kProduct;
  Desc->bcdDevice = kRevision;
  Desc->iManufacturer = 1;
  Desc->iProduct = 2;
  Desc->iSerialNumber = 3;
  Desc->bNumConfigurations = 1;
  return 0;
}

// Only configuration index 0 exists.
int libusb_get_config_descriptor(libusb_device*, uint8_t Index, libusb_config_descriptor** Config) {
  if (Index != 0) return LIBUSB_ERROR_NOT_FOUND;
  auto* b = new TConfigBlock{};
  b->Ep[0].bEndpointAddress = TModelChip::kBulkIn;
  b->Ep[1].bEndpointAddress = TModelChip::kBulkOut;
  for (auto& e : b->Ep) {
    e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    // Both endpoints declare kPacket, the size BulkIn and BulkOut cut packets to.
    e.wMaxPacketSize = TModelChip::kPacket;
  }
  b->Alt.bNumEndpoints = 2;
  b->Alt.endpoint = b->Ep;
  b->Iface.altsetting = &b->Alt;
  b->Iface.num_altsetting = 1;
  b->Config.bNumInterfaces = 1;
  b->Config.bConfigurationValue = kConfiguration;
  b->Config.interface = &b->Iface;
  *Config = &b->Config;
  return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* Config) {
  delete reinterpret_cast<TConfigBlock*>(Config);
}

int libusb_open(libusb_device* D, libusb_device_handle** H) {
  TModelChip::THandle* h = nullptr;
  // A failed open leaves h null, so the caller gets a null handle.
  const int rc = Chip().Open(Dev(D), &h);
  *H = reinterpret_cast<libusb_device_handle*>(h);
  return rc;
}

void libusb_close(libusb_device_handle* H) {
  // A null handle is ignored, so it does not touch the handle count.
  if (H != nullptr) Chip().Close(Hnd(H));
}

int libusb_get_configuration(libusb_device_handle* H, int* Config) {
  return Chip().GetConfiguration(Hnd(H), Config);
}

// Answered without the chip, so it neither checks the handle nor changes state.
int libusb_set_configuration(libusb_device_handle*, int Config) {
  return Config == kConfiguration ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int libusb_claim_interface(libusb_device_handle* H, int Iface) {
  return Chip().Claim(Hnd(H), Iface);
}

int libusb_release_interface(libusb_device_handle* H, int Iface) {
  return Chip().Release(Hnd(H), Iface);
}

int libusb_kernel_driver_active(libusb_device_handle* H, int Iface) {
  return Chip().KernelDriverActive(Hnd(H), Iface);
}

int libusb_detach_kernel_driver(libusb_device_handle* H, int Iface) {
  return Chip().DetachKernelDriver(Hnd(H), Iface);
}

int libusb_attach_kernel_driver(libusb_device_handle* H, int Iface) {
  return Chip().AttachKernelDriver(Hnd(H), Iface);
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* H, int Enable) {
  return Chip().SetAutoDetach(Hnd(H), Enable);
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* H, uint8_t Index, unsigned char* Data,
                                       int Length) {
  return Chip().StringDescriptor(Hnd(H), Index, Data, Length);
}

int libusb_control_transfer(libusb_device_handle* H, uint8_t RequestType, uint8_t Request,
                            uint16_t Value, uint16_t Index, unsigned char* Data, uint16_t Length,
                            unsigned int) {
  // The time-out is dropped: a control request never waits.
  return Chip().Control(Hnd(H), RequestType, Request, Value, Index, Data, Length);
}

int libusb_bulk_transfer(libusb_device_handle* H, unsigned char Endpoint, unsigned char* Data,
                         int Length, int* Transferred, unsigned int TimeoutMs) {
  // Bulk writes the count through its pointer, so a null Transferred is redirected to a local.
  int dummy = 0;
  return Chip().Bulk(Hnd(H), Endpoint, Data, Length, Transferred ? Transferred : &dummy, TimeoutMs);
}

// libftdi's streaming and asynchronous calls: not used by the program.
libusb_transfer* libusb_alloc_transfer(int) { return nullptr; }
// Streaming and asynchronous transfers all fail as unsupported.
int libusb_submit_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
void libusb_free_transfer(libusb_transfer*) {}
int libusb_handle_events_timeout(libusb_context*, struct timeval*) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
