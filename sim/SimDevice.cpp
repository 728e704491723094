/*
 * Simulates the device behind a byte stream. Receive decodes host requests, logs each one, runs it
 * through Execute against the device's records and passes the reply to QueueReply, which may
 * distort it using the fault queue for its command and stores it as timed pieces on Out_.
 * Transports drain due pieces with MsUntilDue, PendingOutput and TakeOutput, and use
 * TakeDisconnectRequest to learn when to drop the line. Mu_ guards device state, log, faults and
 * output; listeners live under ListenMu_ and are called after Mu_ is released.
 */
#include "sim/SimDevice.h"

#include <algorithm>
#include <set>

namespace {

// The 13 bands the device knows: pulse measurement, frequencies (MHz), LED group.
struct TSimBand {
  bool Pulse;
  // DefaultConfig uses front() and back() as a channel's first and last entries, so each list must
  // be non-empty and ascending.
  std::vector<uint16_t> Frq;
  uint8_t Led;
};

const std::vector<TSimBand>& Bands() {
  static const std::vector<TSimBand> bands = {
      {true, {837}, 1},        {false, {847}, 3},        {true, {898}, 1},
      {false, {898}, 2},       {true, {1730, 1765}, 1},  {false, {1730, 1765}, 2},
      {true, {1870, 1890}, 1}, {true, {1890}, 4},        {false, {1940, 1960}, 2},
      {true, {2420, 2465}, 4}, {false, {2520, 2550}, 3}, {false, {300, 340, 380, 420, 460, 500}, 4},
      {false, {460}, 3},
  };
  return bands;
}

constexpr uint8_t kAck = 0x00;  // the one data byte of every acknowledgement
// Cycled by the NoiseBefore fault: noise byte i is entry i modulo the table's eight entries.
constexpr uint8_t kNoiseBytes[] = {0xAA, 0x00, 0xFF, 0x55, 0x0F, 0x33, 0x81, 0x7E};

}  // namespace

TSimDevice::TSimDevice() : TSimDevice(TSteadyClock::Instance()) {}

TSimDevice::TSimDevice(const IClock& Clock) : Clock_(Clock) { Init(); }

void TSimDevice::Init() {
  HardInfo_ = DefaultHardInfo();
  Config_ = DefaultConfig();
  Setup_ = DefaultSetup();
  // Battery discharging at 70 % of the calibrated span.
  BatRaw_ = static_cast<uint8_t>(HardInfo_[0] + (HardInfo_[3] - HardInfo_[0]) * 7 / 10);
  BatState_ = 1;  // discharging
  for (int k = 0; k < kMaxReplyChannels; ++k) {
    // Start values spread over 60..139: channel 0 at 60, channel 1 at 97, channel 2 at 134.
    Levels_[k] = static_cast<uint8_t>(60 + (k * 37) % 80);
    Over_[k] = false;
  }
}

std::array<uint8_t, 14> TSimDevice::DefaultHardInfo() {
  // vEMPTY, vRECHARGE, vWARNING, vFULL, vCorPulse, vCorAvg, vFRQ_CORR, Mode, reserved.
  return {100, 190, 115, 200, 10, 12, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::array<uint8_t, 26> TSimDevice::DefaultSetup() {
  std::array<uint8_t, 26> s{};
  for (int k = 0; k < kMaxChannels; ++k) s[k] = 120;
  s[22] = 16;    // volume
  s[23] = 2;     // delay before the alarm switches on, s
  s[24] = 5;     // delay before it switches off, s
  s[25] = 0x01;  // alarm on
  return s;
}

// Merges the frequencies of the first Channels bands into one sorted list without duplicates.
// Bytes 0..43 hold the list as little-endian pairs, byte 44 its length, bytes 45..154 hold one
// five-byte record per channel (index, pulse flag, first and last frequency index, LED group), and
// byte 155 holds the channel count. With Channels = 0 every byte stays zero.
std::array<uint8_t, 156> TSimDevice::DefaultConfig(int Channels) {
  Channels = std::clamp(Channels, 0, 13);
  std::set<uint16_t> frqSet;
  for (int b = 0; b < Channels; ++b)
    for (uint16_t f : Bands()[b].Frq) frqSet.insert(f);
  const std::vector<uint16_t> frq(frqSet.begin(), frqSet.end());  // at most 19
  std::array<uint8_t, 156> c{};
  for (size_t i = 0; i < frq.size(); ++i) {
    c[2 * i] = static_cast<uint8_t>(frq[i] & 0xFF);
    c[2 * i + 1] = static_cast<uint8_t>(frq[i] >> 8);
  }
  c[44] = static_cast<uint8_t>(frq.size());
  auto indexOf = [&](uint16_t f) {
    // Every looked-up frequency is in frq, so lower_bound lands on its exact position.
    return static_cast<uint8_t>(std::lower_bound(frq.begin(), frq.end(), f) - frq.begin());
  };
  for (int b = 0; b < Channels; ++b) {
    const TSimBand& band = Bands()[b];
    // Records start at offset 45, so 22 records would end exactly at byte 154, just before the
    // count byte.
    const size_t o = 45 + 5 * static_cast<size_t>(b);
    c[o] = static_cast<uint8_t>(b);
    c[o + 1] = band.Pulse ? 1 : 0;
    c[o + 2] = indexOf(band.Frq.front());
    c[o + 3] = indexOf(band.Frq.back());
    c[o + 4] = band.Led;
  }
  c[155] = static_cast<uint8_t>(Channels);
  return c;
}

// Capped at 126 so a full state reply holds 2 * 126 + 3 = 255 data bytes, the most a frame
// carries.
int TSimDevice::ChannelCount() const { return std::min<int>(Config_[155], kMaxReplyChannels); }

uint32_t TSimDevice::NextRandom() {
  // xorshift32: the same walk on every run.
  Rng_ ^= Rng_ << 13;
  Rng_ ^= Rng_ >> 17;
  Rng_ ^= Rng_ << 5;
  return Rng_;
}

void TSimDevice::StepLevels() {
  const int n = ChannelCount();
  for (int k = 0; k < n; ++k) {
    // NextRandom() % 9 is 0..8, so each poll moves a level by -4..+4, and the clamp keeps it
    // within 20..200.
    const int step = static_cast<int>(NextRandom() % 9) - 4;
    Levels_[k] = static_cast<uint8_t>(std::clamp(Levels_[k] + step, 20, 200));
    // Channels past the 22 threshold slots get 255, which is above any clamped level, so their
    // over-flag is always cleared here.
    const uint8_t threshold = k < kMaxChannels ? Setup_[k] : 255;
    Over_[k] = Levels_[k] > threshold;
  }
}

// A full reply holds level and over-flag (0 or 1) per channel, then battery raw value, battery
// state and status. A short reply has only the last three bytes, moves no level and leaves
// LevelsDirty_ pending.
void TSimDevice::StateReply(std::vector<uint8_t>* Reply) {
  // A copy: F_NEW_DATA is added to this reply only, never stored in Status_.
  uint8_t status = Status_;
  if (!ShortState_) {
    const int n = ChannelCount();
    if (!Frozen_ && (Status_ & kSimF_POWERED) != 0) {
      StepLevels();
      status |= kSimF_NEW_DATA;
    } else if (LevelsDirty_) {
      // Frozen or switched off, only a SetLevel or SetOver since the last full poll marks the data
      // as new.
      status |= kSimF_NEW_DATA;
    }
    LevelsDirty_ = false;
    for (int k = 0; k < n; ++k) {
      Reply->push_back(Levels_[k]);
      Reply->push_back(Over_[k] ? 0x01 : 0x00);
    }
  }
  Reply->push_back(BatRaw_);
  Reply->push_back(BatState_);
  Reply->push_back(status);
  // Cleared after the copy was taken, so this reply still carries F_RESET and the next does not.
  Status_ &= static_cast<uint8_t>(~kSimF_RESET);  // a reset is reported once
}

// Each case first checks the exact data length its command takes; on a mismatch it returns false
// before touching state. Read commands replace Reply wholesale, while the other commands append
// the single acknowledgement byte.
bool TSimDevice::Execute(const SimFrames::TRequestFrame& Req, std::vector<uint8_t>* Reply) {
  const size_t n = Req.Data.size();
  auto ack = [&] { Reply->push_back(kAck); };
  switch (Req.Cmd) {
    case 0x01:
      if (n != 0) return false;
      *Reply = {VerMajor_, VerMinor_};
      return true;
    case 0x09:
      if (n != 0) return false;
      *Reply = {Fw_[0], Fw_[1], Fw_[2]};
      return true;
    case 0x0B:
      if (n != 0) return false;
      Reply->assign(HardInfo_.begin(), HardInfo_.end());
      return true;
    case 0x03:
      if (n != 0) return false;
      Reply->assign(Config_.begin(), Config_.end());
      return true;
    case 0x04:
      if (n != 0) return false;
      Reply->assign(Setup_.begin(), Setup_.end());
      return true;
    case 0x07:
      if (n != 0) return false;
      Reply->assign(Setup_.begin(), Setup_.begin() + kMaxChannels);
      Status_ &= static_cast<uint8_t>(~kSimF_NEW_LEVELS);  // the host has read them
      return true;
    case 0x02:
      if (n != 0) return false;
      StateReply(Reply);
      return true;
    case 0x06:
      if (n != Setup_.size()) return false;
      std::copy(Req.Data.begin(), Req.Data.end(), Setup_.begin());
      ack();
      return true;
    case 0x05:
      if (n != Config_.size()) return false;
      // Rejected tables are not copied at all, so the previous configuration stays whole.
      if (Req.Data[44] > kMaxChannels || Req.Data[155] > kMaxChannels) return false;
      std::copy(Req.Data.begin(), Req.Data.end(), Config_.begin());
      ack();
      return true;
    case 0x08:
      if (n != 1) return false;
      if (Req.Data[0] != 0)
        Status_ |= kSimF_POWERED;
      else
        Status_ &= static_cast<uint8_t>(~kSimF_POWERED);
      ack();
      return true;
    case 0x0A:
      if (n != 0) return false;
      Over_.fill(false);
      ack();
      return true;
    case 0x7F:
      if (n != 0) return false;
      ack();
      return true;
    case 0x80:
      if (n != 1 || Req.Data[0] > 1) return false;
      Calibrating_ = Req.Data[0] == 1;
      ack();
      return true;
    case 0x87:
      if (n != HardInfo_.size() || !Calibrating_) return false;
      std::copy(Req.Data.begin(), Req.Data.end(), HardInfo_.begin());
      ack();
      return true;
    default:
      return false;
  }
}

// Raising DueMs to the due time of the last queued piece keeps DueMs non-decreasing along Out_,
// which MsUntilDue and PendingOutput rely on. Example: a plain reply queued at now+5 behind a Late
// one due at now+500 also becomes due at now+500.
void TSimDevice::QueuePiece(std::vector<uint8_t> Bytes, uint64_t DueMs, bool DisconnectAfter) {
  // The device answers in order: nothing overtakes a piece queued earlier.
  if (!Out_.empty()) DueMs = std::max(DueMs, Out_.back().DueMs);
  TPiece p;
  p.DueMs = DueMs;
  p.Bytes = std::move(Bytes);
  p.DisconnectAfter = DisconnectAfter;
  Out_.push_back(std::move(p));
}

// Uses one Count of the oldest fault queued for this command and pops it when the count reaches
// zero, so Count 3 shapes three replies in a row. Returns false only for Drop, which queues
// nothing.
bool TSimDevice::QueueReply(const SimFrames::TRequestFrame& Req, std::vector<uint8_t> Data) {
  TSimFault fault{TSimFaultKind::Drop, 0, 0};
  bool faulty = false;
  auto it = Faults_.find(Req.Cmd);
  if (it != Faults_.end() && !it->second.empty()) {
    TSimFault& f = it->second.front();
    fault = f;
    faulty = true;
    if (--f.Count <= 0) it->second.pop_front();
  }
  const uint64_t now = Clock_.NowMs();
  if (!faulty) {
    QueuePiece(SimFrames::EncodeReply(Req.NDev, Req.Cmd, Data), now, false);
    return true;
  }
  uint8_t cmd = Req.Cmd;
  if (fault.Kind == TSimFaultKind::WrongCmd)
    cmd = fault.Param != 0 ? static_cast<uint8_t>(fault.Param) : static_cast<uint8_t>(~Req.Cmd);
  if (fault.Kind == TSimFaultKind::WrongLength)
    Data.resize(static_cast<size_t>(std::clamp(fault.Param, 0, 255)), 0);
  std::vector<uint8_t> frame = SimFrames::EncodeReply(Req.NDev, cmd, Data);
  switch (fault.Kind) {
    case TSimFaultKind::Drop:
      return false;
    case TSimFaultKind::Late:
      // A negative Param counts as 0, so a Late reply never falls due before now.
      QueuePiece(std::move(frame), now + static_cast<uint64_t>(std::max(fault.Param, 0)), false);
      break;
    case TSimFaultKind::BadChecksum:
      // The second-to-last byte is the checksum, so inverting all its bits always makes it wrong.
      frame[frame.size() - 2] ^= 0xFF;
      QueuePiece(std::move(frame), now, false);
      break;
    case TSimFaultKind::BadEnd:
      frame.back() = 0xAA;
      QueuePiece(std::move(frame), now, false);
      break;
    case TSimFaultKind::WrongLength:
    case TSimFaultKind::WrongCmd:
      QueuePiece(std::move(frame), now, false);
      break;
    case TSimFaultKind::NoiseBefore: {
      const int count = fault.Param > 0 ? fault.Param : 5;
      std::vector<uint8_t> bytes;
      for (int i = 0; i < count; ++i) bytes.push_back(kNoiseBytes[i % sizeof kNoiseBytes]);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      QueuePiece(std::move(bytes), now, false);
      break;
    }
    case TSimFaultKind::Split: {
      // The piece count is clamped to 1..frame size, so no piece is empty. Example: an 8-byte
      // acknowledgement frame with Param 3 cuts at 2, 5 and 8, giving pieces of 2, 3 and 3 bytes
      // due at now, now+10 and now+20 ms.
      const size_t pieces = std::clamp<size_t>(
          fault.Param > 0 ? static_cast<size_t>(fault.Param) : 2, 1, frame.size());
      size_t from = 0;
      for (size_t i = 0; i < pieces; ++i) {
        const size_t to = frame.size() * (i + 1) / pieces;
        QueuePiece(std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                        frame.begin() + static_cast<std::ptrdiff_t>(to)),
                   now + i * kSplitGapMs, false);
        from = to;
      }
      break;
    }
    case TSimFaultKind::Double: {
      std::vector<uint8_t> bytes = frame;
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      QueuePiece(std::move(bytes), now, false);
      break;
    }
    case TSimFaultKind::Disconnect:
      // An 8-byte frame sends 4 bytes; the flag makes TakeOutput raise the disconnect request once
      // they are taken.
      frame.resize(frame.size() / 2);
      QueuePiece(std::move(frame), now, true);
      break;
  }
  return true;
}

// Bytes go through the decoder one at a time, so a request may span calls and several may complete
// in one call. Each complete request is logged first, including dropped and rejected ones.
void TSimDevice::Receive(const uint8_t* Data, size_t Size) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(Mu_);
    for (size_t i = 0; i < Size; ++i) {
      std::optional<SimFrames::TRequestFrame> req = Decoder_.Feed(Data[i]);
      if (!req) continue;
      if (Log_.size() >= kMaxLog) Log_.pop_front();  // a long run keeps the latest
      Log_.push_back(TSimRequest{Clock_.NowMs(), req->NDev, req->Cmd, req->Data});
      auto it = Faults_.find(req->Cmd);
      const bool drop = it != Faults_.end() && !it->second.empty() &&
                        it->second.front().Kind == TSimFaultKind::Drop;
      // QueueReply is still called, with empty data, only to use up one Count of the Drop fault.
      if (drop) {
        // The device never heard it: no reply and no effect.
        QueueReply(*req, {});
        continue;
      }
      std::vector<uint8_t> reply;
      // A request Execute rejects gets no reply and leaves any fault on its command unused,
      // because QueueReply is never reached.
      if (!Execute(*req, &reply)) continue;
      queued = QueueReply(*req, std::move(reply)) || queued;
    }
  }
  // Called after the lock is released, so a listener can call TakeOutput without deadlocking on
  // Mu_.
  if (queued) Notify();
}

// A piece that does not fit stays at the front with Taken advanced, and the next call resumes
// inside it. The first piece not yet due holds back every later one.
size_t TSimDevice::TakeOutput(uint8_t* Buf, size_t Max) {
  std::lock_guard<std::mutex> lock(Mu_);
  const uint64_t now = Clock_.NowMs();
  size_t got = 0;
  while (got < Max && !Out_.empty() && Out_.front().DueMs <= now) {
    TPiece& p = Out_.front();
    const size_t n = std::min(Max - got, p.Bytes.size() - p.Taken);
    std::copy_n(p.Bytes.begin() + static_cast<std::ptrdiff_t>(p.Taken), n, Buf + got);
    p.Taken += n;
    got += n;
    if (p.Taken < p.Bytes.size()) break;
    const bool disconnect = p.DisconnectAfter;
    Out_.pop_front();
    if (disconnect) {
      // The link is gone: whatever was still to come is lost with it.
      DisconnectRequest_ = true;
      Out_.clear();
      break;
    }
  }
  return got;
}

// Stops after a disconnect piece, because everything behind it is cleared when that piece is
// taken.
size_t TSimDevice::PendingOutput() const {
  std::lock_guard<std::mutex> lock(Mu_);
  const uint64_t now = Clock_.NowMs();
  size_t n = 0;
  for (const TPiece& p : Out_) {
    if (p.DueMs > now) break;
    n += p.Bytes.size() - p.Taken;
    if (p.DisconnectAfter) break;
  }
  return n;
}

// Only the front is checked because DueMs never decreases along Out_.
int64_t TSimDevice::MsUntilDue() const {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Out_.empty()) return -1;
  const uint64_t now = Clock_.NowMs();
  const uint64_t due = Out_.front().DueMs;
  return due <= now ? 0 : static_cast<int64_t>(due - now);
}

bool TSimDevice::TakeDisconnectRequest() {
  std::lock_guard<std::mutex> lock(Mu_);
  const bool r = DisconnectRequest_;
  DisconnectRequest_ = false;
  return r;
}

void TSimDevice::ResetLink() {
  std::lock_guard<std::mutex> lock(Mu_);
  Decoder_.Reset();
  Out_.clear();
  DisconnectRequest_ = false;
}

int TSimDevice::AddOutputListener(std::function<void()> Fn) {
  std::lock_guard<std::mutex> lock(ListenMu_);
  const int id = NextListener_++;
  Listeners_[id] = std::move(Fn);
  return id;
}

void TSimDevice::RemoveOutputListener(int Id) {
  std::lock_guard<std::mutex> lock(ListenMu_);
  Listeners_.erase(Id);
}

// Listeners run while ListenMu_ is held, so RemoveOutputListener waits for a running call, and a
// listener must not add or remove listeners itself.
void TSimDevice::Notify() {
  std::lock_guard<std::mutex> lock(ListenMu_);
  for (auto& [id, fn] : Listeners_) fn();
}

std::vector<TSimRequest> TSimDevice::Requests() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return std::vector<TSimRequest>(Log_.begin(), Log_.end());
}

void TSimDevice::ClearRequests() {
  std::lock_guard<std::mutex> lock(Mu_);
  Log_.clear();
}

// A Count of 0 or less is ignored; otherwise the fault queues behind those already set for that
// command.
void TSimDevice::SetFault(uint8_t Cmd, TSimFault Fault) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Fault.Count > 0) Faults_[Cmd].push_back(Fault);
}

void TSimDevice::ClearFaults() {
  std::lock_guard<std::mutex> lock(Mu_);
  Faults_.clear();
}

void TSimDevice::SetVersion(uint8_t Major, uint8_t Minor) {
  std::lock_guard<std::mutex> lock(Mu_);
  VerMajor_ = Major;
  VerMinor_ = Minor;
}

void TSimDevice::SetFirmware(uint8_t A, uint8_t B, uint8_t C) {
  std::lock_guard<std::mutex> lock(Mu_);
  Fw_[0] = A;
  Fw_[1] = B;
  Fw_[2] = C;
}

void TSimDevice::SetHardInfo(const std::array<uint8_t, 14>& Info) {
  std::lock_guard<std::mutex> lock(Mu_);
  HardInfo_ = Info;
}

std::array<uint8_t, 14> TSimDevice::HardInfo() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return HardInfo_;
}

void TSimDevice::SetConfig(const std::array<uint8_t, 156>& Config) {
  std::lock_guard<std::mutex> lock(Mu_);
  Config_ = Config;
}

std::array<uint8_t, 156> TSimDevice::Config() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Config_;
}

void TSimDevice::SetSetup(const std::array<uint8_t, 26>& Setup) {
  std::lock_guard<std::mutex> lock(Mu_);
  Setup_ = Setup;
}

std::array<uint8_t, 26> TSimDevice::Setup() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Setup_;
}

// Channels outside 0..125 are ignored. The dirty mark makes the next full poll report F_NEW_DATA
// even while frozen or switched off.
void TSimDevice::SetLevel(int Channel, uint8_t Level) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Channel < 0 || Channel >= kMaxReplyChannels) return;
  Levels_[Channel] = Level;
  LevelsDirty_ = true;
}

void TSimDevice::SetOver(int Channel, bool Over) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Channel < 0 || Channel >= kMaxReplyChannels) return;
  Over_[Channel] = Over;
  LevelsDirty_ = true;
}

uint8_t TSimDevice::Level(int Channel) const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Channel >= 0 && Channel < kMaxReplyChannels ? Levels_[Channel] : 0;
}

bool TSimDevice::Over(int Channel) const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Channel >= 0 && Channel < kMaxReplyChannels && Over_[Channel];
}

void TSimDevice::FreezeLevels(bool Freeze) {
  std::lock_guard<std::mutex> lock(Mu_);
  Frozen_ = Freeze;
}

void TSimDevice::SetBattery(uint8_t Raw, uint8_t State) {
  std::lock_guard<std::mutex> lock(Mu_);
  BatRaw_ = Raw;
  BatState_ = State;
}

// Replaces every bit, F_POWERED included; an F_RESET set here shows in exactly one state reply.
void TSimDevice::SetStatus(uint8_t Bits) {
  std::lock_guard<std::mutex> lock(Mu_);
  Status_ = Bits;
}

uint8_t TSimDevice::Status() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Status_;
}

void TSimDevice::SetShortState(bool Short) {
  std::lock_guard<std::mutex> lock(Mu_);
  ShortState_ = Short;
}

bool TSimDevice::Powered() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return (Status_ & kSimF_POWERED) != 0;
}

bool TSimDevice::InCalibration() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Calibrating_;
}
