#include "link/transports/FTDI_IO.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {
std::string IOAChar(const std::string& S) { return S.substr(0, TFT_Device::kIOACharLen); }
}  // namespace

// ---- reader thread ----

TFTDI_Thread::TFTDI_Thread(TFT_Device& Owner, TProcNewData CBProc)
    : ProcNewData(std::move(CBProc)), Owner_(Owner) {
  Thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "varnosk-usb");
    Execute();
  });
}

TFTDI_Thread::~TFTDI_Thread() { Terminate(); }

void TFTDI_Thread::Terminate() {
  {
    std::lock_guard<std::mutex> lk(Owner_.Mu_);
    Owner_.Stop_ = true;
  }
  Owner_.Wake_.notify_all();
  Invoker_.Shutdown();
  if (Thread_.joinable()) Thread_.join();
}

void TFTDI_Thread::Execute() {
  IUsbSerialLib& lib = Owner_.Lib_;
  std::unique_lock<std::mutex> lk(Owner_.Mu_);
  while (!Owner_.Stop_) {
    if (FTHandle == 0 || FTGen != Owner_.Gen_) {
      // Pick up the current device; without one, idle until an open
      // wakes us (or the idle period ends).
      FTHandle = Owner_.F_Handle.load();
      FTGen = Owner_.Gen_;
      if (FTHandle == 0) {
        Owner_.Wake_.wait_for(lk, std::chrono::milliseconds(kIdleMs),
                              [this] { return Owner_.Stop_ || Owner_.F_Handle.load() != 0; });
        continue;
      }
    }
    // Sleep in the library until bytes come, without the lock: writes,
    // settings and a close go on meanwhile (a close ends the wait).
    const TUsbHandle handle = FTHandle;
    const uint64_t gen = FTGen;
    lk.unlock();
    uint32_t nbytes = 0;
    uint32_t st = lib.WaitForRx(handle, kWaitMs, &nbytes);
    lk.lock();
    // Closed or reopened meanwhile: what the wait saw belongs to a device
    // that is gone, and the next cycle picks up the current one.
    if (Owner_.Stop_ || gen != Owner_.Gen_) continue;
    int size = 0;
    // Each chunk in a buffer of its own: it is handed over without waiting,
    // and the next read must not overwrite it.
    std::shared_ptr<TBuff_Read> chunk;
    if (st == USB_OK && nbytes > 0) {
      chunk = std::make_shared<TBuff_Read>();
      uint32_t got = 0;
      const uint32_t want = std::min<uint32_t>(nbytes, kBuffSize);
      st = lib.Read(FTHandle, chunk->data(), want, &got);
      size = static_cast<int>(std::min<uint32_t>(got, want));
    }
    if (st != USB_OK) {
      // The device failed: close it silently; the owner sees Connected
      // turn False. Still our generation, as we hold the lock.
      Owner_.CloseLocked();
      FTHandle = 0;
      continue;
    }
    if (nbytes > 0) {
      lk.unlock();
      // To the GUI thread without waiting for it: the reader goes back to
      // the library at once, and the GUI thread is woken once per chunk.
      // Past kMaxChunksInFlight chunks it has not taken yet, the GUI
      // thread is waited for, so the bytes stay in the driver instead of
      // piling up here.
      auto deliver = [this, gen, size, chunk]() mutable {
        --ChunksInFlight_;
        {
          // Bytes of a device closed meanwhile go nowhere.
          std::lock_guard<std::mutex> g(Owner_.Mu_);
          if (gen != Owner_.Gen_ || Owner_.F_Handle.load() == 0) return;
        }
        if (ProcNewData) ProcNewData(*chunk, size);
      };
      if (++ChunksInFlight_ <= kMaxChunksInFlight)
        Invoker_.Post(deliver);
      else
        Invoker_.Invoke(deliver);
      lk.lock();
    }
  }
}

// ---- device ----

TFT_Device::TFT_Device(IUsbSerialLib& Lib, TProcNewData CBProc)
    : Lib_(Lib), rdThread(*this, std::move(CBProc)) {}

TFT_Device::~TFT_Device() {
  // The close first: it ends a wait of the reader in the library at once.
  CloseFTDI();
  rdThread.Terminate();
}

template <typename F>
bool TFT_Device::CallOpen(F Fn) {
  std::lock_guard<std::mutex> lk(Mu_);
  const TUsbHandle h = F_Handle.load();
  if (h == 0) return false;
  Res = Fn(h);
  return Res == USB_OK;
}

bool TFT_Device::OpenFTDI(const std::string& SN) {
  {
    std::lock_guard<std::mutex> lk(Mu_);
    if (F_Handle.load() != 0) return false;
    TUsbHandle h = 0;
    Res = Lib_.OpenBySerial(IOAChar(SN), &h);
    if (Res != USB_OK || h == 0) return false;
    FT_SN = SN;
    ++Gen_;
    F_Handle = h;
  }
  Wake_.notify_all();  // the reader picks the device up at once
  if (!SetBuffSize(kBuffSize, kBuffSize)) {
    CloseFTDI();
    return false;
  }
  return true;
}

void TFT_Device::CloseLocked() {
  const TUsbHandle h = F_Handle.load();
  if (h == 0) return;
  // The library lets go of the chip before Connected turns False: an owner
  // that sees the device closed may reopen it or open the chip's tty at
  // once, and the close (on the reader thread after a failure) must not
  // still be working on the old handle then.
  Lib_.Close(h);
  ++Gen_;  // what was read or asked for under the old handle is void now
  F_Handle = 0;
}

bool TFT_Device::CloseFTDI() {
  std::lock_guard<std::mutex> lk(Mu_);
  CloseLocked();
  return true;
}

bool TFT_Device::WriteFTDI() {
  std::unique_lock<std::mutex> lk(Mu_);
  WritenCount = 0;
  if (WriteCount == 0) return true;
  // Bytes pending on a closed device are not sent: that is a failure.
  if (F_Handle.load() == 0) return false;
  if (WriteCount < 0 || WriteCount > kBuffSize) return false;
  const uint64_t gen = Gen_;
  int pos = 0;
  int idle = 0;
  for (;;) {
    uint32_t written = 0;
    Res = Lib_.Write(F_Handle.load(), BuffWrite.data() + pos, static_cast<uint32_t>(WriteCount),
                     &written);
    WritenCount = static_cast<int>(std::min<uint32_t>(written, static_cast<uint32_t>(WriteCount)));
    WriteCount -= WritenCount;
    if (WriteCount == 0 || Res != USB_OK) break;
    // A library that keeps reporting success while taking nothing would
    // hold the writer for ever.
    idle = WritenCount == 0 ? idle + 1 : 0;
    if (idle >= WriteGiveUpTries) return false;
    pos += WritenCount;
    WritenCount = 0;
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lk.lock();
    if (Gen_ != gen || F_Handle.load() == 0) return false;  // closed meanwhile
  }
  return Res == USB_OK && WriteCount == 0;
}

bool TFT_Device::SetTimeOuts(uint32_t ReadTimeOut, uint32_t WriteTimeOut) {
  // The one call made without an open device: the library refuses handle 0.
  std::lock_guard<std::mutex> lk(Mu_);
  Res = Lib_.SetTimeouts(F_Handle.load(), ReadTimeOut, WriteTimeOut);
  return Res == USB_OK;
}

bool TFT_Device::SetBaudRate(uint32_t BaudRate) {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetBaudRate(h, BaudRate); });
}

bool TFT_Device::SetDivisor(uint16_t Divisor) {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetDivisor(h, Divisor); });
}

bool TFT_Device::SetDataCharacteristics(uint8_t DataBits, uint8_t StopBits, uint8_t Parity) {
  if ((DataBits != 7 && DataBits != 8) || (StopBits != 1 && StopBits != 2) || Parity > 4)
    return false;
  const uint8_t stop = StopBits == 1 ? 0 : 2;
  return CallOpen(
      [&](TUsbHandle h) { return Lib_.SetDataCharacteristics(h, DataBits, stop, Parity); });
}

bool TFT_Device::SetFlowControl(uint32_t FlowControl, uint8_t XonChar, uint8_t XoffChar) {
  if (FlowControl != 0 && FlowControl != 0x100 && FlowControl != 0x200 && FlowControl != 0x400)
    return false;
  return CallOpen(
      [&](TUsbHandle h) { return Lib_.SetFlowControl(h, FlowControl, XonChar, XoffChar); });
}

bool TFT_Device::ResetDevice() {
  return CallOpen([&](TUsbHandle h) { return Lib_.ResetDevice(h); });
}

bool TFT_Device::SetDtr() {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetDtr(h, true); });
}
bool TFT_Device::ClrDtr() {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetDtr(h, false); });
}
bool TFT_Device::SetRts() {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetRts(h, true); });
}
bool TFT_Device::ClrRts() {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetRts(h, false); });
}

bool TFT_Device::GetModemStatus(bool& CTS, bool& DSR, bool& RI, bool& DCD) {
  uint32_t st = 0;
  if (!CallOpen([&](TUsbHandle h) { return Lib_.GetModemStatus(h, &st); })) return false;
  CTS = (st & 0x10) != 0;
  DSR = (st & 0x20) != 0;
  RI = (st & 0x40) != 0;
  DCD = (st & 0x80) != 0;
  return true;
}

bool TFT_Device::GetLatencyTimer(uint8_t& Latency) {
  return CallOpen([&](TUsbHandle h) { return Lib_.GetLatencyTimer(h, &Latency); });
}

bool TFT_Device::SetLatencyTimer(uint8_t Latency) {
  if (!Connected()) return false;
  if (Latency < 2) return false;
  return CallOpen([&](TUsbHandle h) { return Lib_.SetLatencyTimer(h, Latency); });
}

bool TFT_Device::GetBitMode(uint8_t& BitMode) {
  return CallOpen([&](TUsbHandle h) { return Lib_.GetBitMode(h, &BitMode); });
}

bool TFT_Device::SetBitMode(uint8_t Mask, uint8_t Enable) {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetBitMode(h, Mask, Enable); });
}

bool TFT_Device::SetBuffSize(uint32_t InSize, uint32_t OutSize) {
  return CallOpen([&](TUsbHandle h) { return Lib_.SetUSBParameters(h, InSize, OutSize); });
}

bool TFT_Device::GetStatus(uint32_t& RXBytes, uint32_t& TXBytes, uint32_t& EventStatus) {
  return CallOpen(
      [&](TUsbHandle h) { return Lib_.GetStatus(h, &RXBytes, &TXBytes, &EventStatus); });
}

bool TFT_Device::WaitOnMask(uint32_t Mask) {
  return CallOpen([&](TUsbHandle h) { return Lib_.WaitOnMask(h, Mask); });
}

int TFT_Device::ListFTDI(std::vector<std::string>& S_SN, std::vector<std::string>& S_Des) {
  S_SN.clear();
  S_Des.clear();
  std::lock_guard<std::mutex> lk(Mu_);
  uint32_t count = 0;
  if (Lib_.ListCount(&count) != USB_OK) return 0;
  int listed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    if (Lib_.ListSerial(i, &text) != USB_OK) break;
    S_SN.push_back(IOAChar(text));
    if (Lib_.ListDescription(i, &text) != USB_OK) break;
    S_Des.push_back(IOAChar(text));
    ++listed;
  }
  return listed;
}

bool TFT_Device::FindFTDI(const std::string& SN) {
  std::lock_guard<std::mutex> lk(Mu_);
  uint32_t count = 0;
  if (Lib_.ListCount(&count) != USB_OK) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    Res = Lib_.ListSerial(i, &text);
    // A failed query is no match, not an empty serial number.
    if (Res == USB_OK && IOAChar(text) == SN) return true;
  }
  return false;
}
