/*
 * Plays a USB serial driver library with one simulated device attached, keeping handle, open,
 * unplug and settings state under Mu_. Every call on a handle first passes Check, which rejects
 * zero or stale handles and reports a broken link. Reads and writes go straight to the device's
 * output queue and Receive. WaitForRx sleeps on a separate WaitMu_ and condition variable. It
 * wakes on any bump of WaitSeq_ from device output, Close or SetAttached.
 */
#include "sim/SimUsbLib.h"

#include <algorithm>
#include <chrono>

TSimUsbLib::TSimUsbLib(TSimDevice& Dev, std::string Serial)
    : Dev_(Dev), Serial_(std::move(Serial)) {
  // Each time the device queues output, WaitSeq_ moves and sleeping WaitForRx calls recheck the
  // queue.
  ListenerId_ = Dev_.AddOutputListener([this] { WakeWaits(); });
}

TSimUsbLib::~TSimUsbLib() { Dev_.RemoveOutputListener(ListenerId_); }

void TSimUsbLib::WakeWaits() {
  {
    std::lock_guard<std::mutex> lock(WaitMu_);
    // The bump happens under WaitMu_, so a waiter that read the old value before this cannot miss
    // the change when it checks its predicate.
    ++WaitSeq_;
  }
  WaitCv_.notify_all();
}

void TSimUsbLib::SetAttached(bool Attached) {
  {
    std::lock_guard<std::mutex> lock(Mu_);
    Attached_ = Attached;
    // Unplugging with a handle open breaks it: every later call on it returns USB_IO_ERROR until
    // Close.
    if (!Attached && Open_ != 0) Broken_ = true;
  }
  WakeWaits();
}

void TSimUsbLib::SetWriteLimit(int32_t MaxPerCall) {
  std::lock_guard<std::mutex> lock(Mu_);
  WriteLimit_ = MaxPerCall;
}

void TSimUsbLib::SetFailParameters(bool Fail) {
  std::lock_guard<std::mutex> lock(Mu_);
  FailParameters_ = Fail;
}

TSimUsbLib::TSettings TSimUsbLib::Settings() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Settings_;
}

int TSimUsbLib::OpenCount() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return OpenCount_;
}

bool TSimUsbLib::IsOpen() const {
  std::lock_guard<std::mutex> lock(Mu_);
  return Open_ != 0;
}

uint32_t TSimUsbLib::Check(TUsbHandle Handle) const {
  // NextHandle_ starts at 0x1000, so 0 is never issued. After open 0x1000, close and open 0x1001,
  // the old handle 0x1000 gets USB_INVALID_HANDLE.
  if (Handle == 0 || Handle != Open_) return USB_INVALID_HANDLE;
  return Broken_ ? USB_IO_ERROR : USB_OK;
}

uint32_t TSimUsbLib::OpenBySerial(const std::string& Serial, TUsbHandle* Handle) {
  if (Handle == nullptr) return USB_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Mu_);
  *Handle = 0;
  // The serial must match exactly, and an empty one never matches.
  if (!Attached_ || Serial.empty() || Serial != Serial_) return USB_DEVICE_NOT_FOUND;
  if (Open_ != 0) return USB_DEVICE_NOT_OPENED;  // the device is busy
  Open_ = NextHandle_++;
  Broken_ = false;
  ++OpenCount_;
  // Each open starts from default settings and a reset link, so output or a half request left from
  // an earlier open is not seen.
  Settings_ = TSettings{};
  Dev_.ResetLink();
  *Handle = Open_;
  return USB_OK;
}

uint32_t TSimUsbLib::Close(TUsbHandle Handle) {
  {
    std::lock_guard<std::mutex> lock(Mu_);
    if (Handle == 0 || Handle != Open_) return USB_INVALID_HANDLE;
    Open_ = 0;
    // Clearing Broken_ here lets a reopen after an unplug-and-replug start healthy.
    Broken_ = false;
  }
  WakeWaits();  // a wait on the closed handle ends now
  return USB_OK;
}

uint32_t TSimUsbLib::SetUSBParameters(TUsbHandle Handle, uint32_t InSize, uint32_t OutSize) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  // The forced failure applies only to a valid, unbroken handle, since Check runs first.
  if (FailParameters_) return USB_IO_ERROR;
  Settings_.InSize = InSize;
  Settings_.OutSize = OutSize;
  return USB_OK;
}

uint32_t TSimUsbLib::SetBaudRate(TUsbHandle Handle, uint32_t BaudRate) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  if (BaudRate == 0) return USB_INVALID_PARAMETER;
  Settings_.BaudRate = BaudRate;
  return USB_OK;
}

uint32_t TSimUsbLib::SetDataCharacteristics(TUsbHandle Handle, uint8_t DataBits, uint8_t StopBits,
                                            uint8_t Parity) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  // Only 7 or 8 data bits, 0 or 2 stop bits and parity 0 to 4 pass. A rejected call leaves the
  // earlier settings in place.
  if ((DataBits != 7 && DataBits != 8) || (StopBits != 0 && StopBits != 2) || Parity > 4)
    return USB_INVALID_PARAMETER;
  Settings_.DataBits = DataBits;
  Settings_.StopBits = StopBits;
  Settings_.Parity = Parity;
  return USB_OK;
}

uint32_t TSimUsbLib::SetLatencyTimer(TUsbHandle Handle, uint8_t Ms) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  Settings_.LatencyMs = Ms;
  return USB_OK;
}

uint32_t TSimUsbLib::GetLatencyTimer(TUsbHandle Handle, uint8_t* Ms) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  if (Ms == nullptr) return USB_INVALID_PARAMETER;
  *Ms = Settings_.LatencyMs;
  return USB_OK;
}

uint32_t TSimUsbLib::SetTimeouts(TUsbHandle Handle, uint32_t ReadMs, uint32_t WriteMs) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  Settings_.ReadTimeoutMs = ReadMs;
  Settings_.WriteTimeoutMs = WriteMs;
  return USB_OK;
}

uint32_t TSimUsbLib::GetQueueStatus(TUsbHandle Handle, uint32_t* RxBytes) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  if (RxBytes == nullptr) return USB_INVALID_PARAMETER;
  const size_t pending = Dev_.PendingOutput();
  // A disconnect is reported only after all pending output is taken, so bytes queued before the
  // drop can still be read. The handle then stays broken until closed.
  if (pending == 0 && Dev_.TakeDisconnectRequest()) {
    Broken_ = true;
    return USB_IO_ERROR;
  }
  *RxBytes = static_cast<uint32_t>(pending);
  return USB_OK;
}

uint32_t TSimUsbLib::WaitForRx(TUsbHandle Handle, uint32_t TimeoutMs, uint32_t* RxBytes) {
  if (RxBytes == nullptr) return USB_INVALID_PARAMETER;
  using Clock = std::chrono::steady_clock;
  // With TimeoutMs 0 the deadline is already reached: one queue check, a wait that times out at
  // once, then USB_OK with *RxBytes 0.
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(WaitMu_);
      seen = WaitSeq_;
    }
    // Looked at after taking the sequence number: what changes from here on
    // moves it, so the sleep below cannot miss it.
    *RxBytes = 0;
    // This call takes Mu_ itself; WaitMu_ is not held here, so the two locks are never nested by a
    // waiter.
    const uint32_t st = GetQueueStatus(Handle, RxBytes);
    if (st != USB_OK || *RxBytes > 0) return st;
    auto until = deadline;
    // A late reply comes due by itself, without a wake.
    const int64_t dueMs = Dev_.MsUntilDue();
    if (dueMs >= 0)
      until =
          std::min(until, Clock::now() + std::chrono::milliseconds(std::max<int64_t>(dueMs, 1)));
    std::unique_lock<std::mutex> lock(WaitMu_);
    WaitCv_.wait_until(lock, until, [&] { return WaitSeq_ != seen; });
    // A wake, or an early wake-up for due output, loops back to recheck. Only an untouched
    // sequence at the deadline ends the wait with no bytes.
    if (WaitSeq_ == seen && Clock::now() >= deadline) return USB_OK;
  }
}

uint32_t TSimUsbLib::Read(TUsbHandle Handle, uint8_t* Buf, uint32_t Want, uint32_t* Got) {
  std::lock_guard<std::mutex> lock(Mu_);
  // *Got is zeroed before any check, so every failure reports 0 bytes read.
  if (Got != nullptr) *Got = 0;
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  if (Got == nullptr || (Buf == nullptr && Want > 0)) return USB_INVALID_PARAMETER;
  // Only what has arrived is returned; the read time-out then runs out with
  // the rest missing, which the driver reports as success.
  *Got = static_cast<uint32_t>(Dev_.TakeOutput(Buf, Want));
  return USB_OK;
}

uint32_t TSimUsbLib::Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count,
                           uint32_t* Written) {
  std::lock_guard<std::mutex> lock(Mu_);
  // *Written is zeroed first, so every failure reports nothing written.
  if (Written != nullptr) *Written = 0;
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  if (Written == nullptr || (Buf == nullptr && Count > 0)) return USB_INVALID_PARAMETER;
  uint32_t n = Count;
  // With a limit of 3, a Count of 10 reports 3 written. A limit of 0 accepts nothing yet still
  // returns USB_OK.
  if (WriteLimit_ >= 0) n = std::min(n, static_cast<uint32_t>(WriteLimit_));
  // Skipping Receive for zero bytes means a null Buf with Count 0 is never passed to the device.
  if (n > 0) Dev_.Receive(Buf, n);
  *Written = n;
  return USB_OK;
}

uint32_t TSimUsbLib::SetDtr(TUsbHandle Handle, bool On) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  Settings_.Dtr = On;
  return USB_OK;
}

uint32_t TSimUsbLib::SetRts(TUsbHandle Handle, bool On) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  Settings_.Rts = On;
  return USB_OK;
}

uint32_t TSimUsbLib::ResetDevice(TUsbHandle Handle) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (uint32_t s = Check(Handle); s != USB_OK) return s;
  // The handle and its settings stay as they are; only the device's link state is reset.
  Dev_.ResetLink();
  return USB_OK;
}

uint32_t TSimUsbLib::ListCount(uint32_t* Count) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Count == nullptr) return USB_INVALID_PARAMETER;
  *Count = Attached_ ? 1 : 0;
  return USB_OK;
}

uint32_t TSimUsbLib::ListSerial(uint32_t Index, std::string* Serial) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Serial == nullptr) return USB_INVALID_PARAMETER;
  // Index 0 is the only entry there can be.
  if (!Attached_ || Index != 0) return USB_DEVICE_NOT_FOUND;
  *Serial = Serial_;
  return USB_OK;
}

uint32_t TSimUsbLib::ListDescription(uint32_t Index, std::string* Description) {
  std::lock_guard<std::mutex> lock(Mu_);
  if (Description == nullptr) return USB_INVALID_PARAMETER;
  if (!Attached_ || Index != 0) return USB_DEVICE_NOT_FOUND;
  *Description = "VARNOSK-51";
  return USB_OK;
}
