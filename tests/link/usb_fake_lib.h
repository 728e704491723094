#pragma once
// A driver library that records what the USB device asks of it and plays
// back scripted answers: one device with one serial number, handles that
// change with every open, a receive queue the test fills, scripted write
// acceptance and injected errors. Its wait for received bytes sleeps until
// bytes are pushed, the device is closed or the time-out passes; a test can
// also hold the reader inside a wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UsbSerialLib.h"

class TFakeUsbLib : public IUsbSerialLib {
 public:
  struct TWriteStep {
    uint32_t Status;
    uint32_t Accept;
  };

  // ---- set by the test ----
  std::string Serial = "VARN41";
  uint32_t ParamStatus = USB_OK;             // answer of SetUSBParameters
  std::deque<TWriteStep> WriteScript;        // one per Write call; empty: all taken
  std::atomic<uint32_t> QueueError{USB_OK};  // next GetQueueStatus or WaitForRx answer, once
  std::atomic<uint32_t> ReadError{USB_OK};   // next Read answer, once (nothing read)
  std::function<void()> OnClose;             // runs at the start of every Close

  // ---- seen by the test ----
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lk(Mu);
    return Calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.clear();
  }
  std::vector<uint8_t> Written() {
    std::lock_guard<std::mutex> lk(Mu);
    return Written_;
  }
  void PushRx(const std::vector<uint8_t>& Bytes) {
    {
      std::lock_guard<std::mutex> lk(Mu);
      Rx_.insert(Rx_.end(), Bytes.begin(), Bytes.end());
    }
    Cv_.notify_all();
  }
  // Held: the next wait (and one in progress) stays in the library until
  // Release(Status), which ends it with Status whatever happened meanwhile.
  void Hold() {
    std::lock_guard<std::mutex> lk(Mu);
    Held_ = true;
  }
  void Release(uint32_t Status) {
    {
      std::lock_guard<std::mutex> lk(Mu);
      Held_ = false;
      ReleaseStatus_ = Status;
    }
    Cv_.notify_all();
  }
  bool InHeldWait() {
    std::lock_guard<std::mutex> lk(Mu);
    return InHeldWait_;
  }
  void ClearRx() {
    std::lock_guard<std::mutex> lk(Mu);
    Rx_.clear();
  }
  TUsbHandle OpenHandle() {
    std::lock_guard<std::mutex> lk(Mu);
    return Open_;
  }
  std::atomic<int> Polls{0};  // GetQueueStatus and WaitForRx calls on the open handle
  std::atomic<uint32_t> ShortestWaitMs{UINT32_MAX};  // smallest time-out a wait was given
  std::atomic<int> StaleCalls{0};                    // calls of any kind on a handle not open
  std::atomic<int> Reads{0};

  uint32_t OpenBySerial(const std::string& S, TUsbHandle* Handle) override {
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.push_back("OpenBySerial(" + S + ")");
    *Handle = 0;
    if (S.empty() || S != Serial) return USB_DEVICE_NOT_FOUND;
    if (Open_ != 0) return USB_DEVICE_NOT_OPENED;
    Open_ = ++Next_;
    *Handle = Open_;
    return USB_OK;
  }
  uint32_t Close(TUsbHandle H) override {
    if (OnClose) OnClose();
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.push_back(Fmt("Close(%lu)", H));
    if (!Valid(H)) return USB_INVALID_HANDLE;
    Open_ = 0;
    Cv_.notify_all();
    return USB_OK;
  }
  uint32_t SetUSBParameters(TUsbHandle H, uint32_t In, uint32_t Out) override {
    return Record(H, Fmt("SetUSBParameters(%u,%u)", In, Out), ParamStatus);
  }
  uint32_t SetBaudRate(TUsbHandle H, uint32_t B) override {
    return Record(H, Fmt("SetBaudRate(%u)", B));
  }
  uint32_t SetDataCharacteristics(TUsbHandle H, uint8_t D, uint8_t S, uint8_t P) override {
    return Record(H, Fmt("SetDataCharacteristics(%u,%u,%u)", D, S, P));
  }
  uint32_t SetLatencyTimer(TUsbHandle H, uint8_t Ms) override {
    return Record(H, Fmt("SetLatencyTimer(%u)", Ms));
  }
  uint32_t GetLatencyTimer(TUsbHandle H, uint8_t* Ms) override {
    *Ms = 2;
    return Record(H, "GetLatencyTimer");
  }
  uint32_t SetTimeouts(TUsbHandle H, uint32_t R, uint32_t W) override {
    // Handle 0 is allowed here by the device object: record it as given.
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.push_back(Fmt("SetTimeouts(%lu,", H) + std::to_string(R) + "," + std::to_string(W) +
                     ")");
    return Valid(H) ? USB_OK : USB_INVALID_HANDLE;
  }
  uint32_t GetQueueStatus(TUsbHandle H, uint32_t* N) override {
    std::lock_guard<std::mutex> lk(Mu);
    if (!Valid(H)) {
      ++StaleCalls;
      return USB_INVALID_HANDLE;
    }
    ++Polls;
    const uint32_t err = QueueError.exchange(USB_OK);
    if (err != USB_OK) return err;
    *N = static_cast<uint32_t>(Rx_.size());
    return USB_OK;
  }
  uint32_t WaitForRx(TUsbHandle H, uint32_t TimeoutMs, uint32_t* N) override {
    std::unique_lock<std::mutex> lk(Mu);
    *N = 0;
    if (!Valid(H)) {
      ++StaleCalls;
      return USB_INVALID_HANDLE;
    }
    ++Polls;
    ShortestWaitMs = std::min<uint32_t>(ShortestWaitMs, TimeoutMs);
    if (Held_) {
      InHeldWait_ = true;
      Cv_.wait(lk, [&] { return !Held_; });
      InHeldWait_ = false;
      return ReleaseStatus_;
    }
    Cv_.wait_for(lk, std::chrono::milliseconds(TimeoutMs),
                 [&] { return !Rx_.empty() || !Valid(H); });
    if (!Valid(H)) return USB_INVALID_HANDLE;  // closed from another thread
    const uint32_t err = QueueError.exchange(USB_OK);
    if (err != USB_OK) return err;
    *N = static_cast<uint32_t>(Rx_.size());
    return USB_OK;
  }
  uint32_t Read(TUsbHandle H, uint8_t* Buf, uint32_t Want, uint32_t* Got) override {
    std::lock_guard<std::mutex> lk(Mu);
    *Got = 0;
    if (!Valid(H)) {
      ++StaleCalls;
      return USB_INVALID_HANDLE;
    }
    ++Reads;
    ReadWants.push_back(Want);
    const uint32_t err = ReadError.exchange(USB_OK);
    if (err != USB_OK) return err;
    while (*Got < Want && !Rx_.empty()) {
      Buf[(*Got)++] = Rx_.front();
      Rx_.pop_front();
    }
    return USB_OK;
  }
  uint32_t Write(TUsbHandle H, const uint8_t* Buf, uint32_t Count, uint32_t* Written) override {
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.push_back(Fmt("Write(%u)", Count));
    *Written = 0;
    if (!Valid(H)) return USB_INVALID_HANDLE;
    TWriteStep step{USB_OK, Count};
    if (!WriteScript.empty()) {
      step = WriteScript.front();
      if (WriteScript.size() > 1) WriteScript.pop_front();  // the last step repeats
    }
    *Written = std::min(step.Accept, Count);
    Written_.insert(Written_.end(), Buf, Buf + *Written);
    return step.Status;
  }
  uint32_t SetDtr(TUsbHandle H, bool On) override { return Record(H, Fmt("SetDtr(%d)", On)); }
  uint32_t SetRts(TUsbHandle H, bool On) override { return Record(H, Fmt("SetRts(%d)", On)); }
  uint32_t SetFlowControl(TUsbHandle H, uint32_t F, uint8_t X, uint8_t Y) override {
    return Record(
        H, Fmt("SetFlowControl(0x%x,", F) + std::to_string(X) + "," + std::to_string(Y) + ")");
  }
  uint32_t GetModemStatus(TUsbHandle H, uint32_t* S) override {
    *S = ModemStatus;
    return Record(H, "GetModemStatus");
  }
  uint32_t ListCount(uint32_t* C) override {
    *C = static_cast<uint32_t>(ListSerials.size());
    return USB_OK;
  }
  uint32_t ListSerial(uint32_t I, std::string* S) override {
    if (I >= ListSerials.size()) return USB_DEVICE_NOT_FOUND;
    *S = ListSerials[I];
    return ListSerials[I] == "<fail>" ? USB_IO_ERROR : USB_OK;
  }
  uint32_t ListDescription(uint32_t I, std::string* D) override {
    if (I >= ListSerials.size()) return USB_DEVICE_NOT_FOUND;
    *D = "desc" + std::to_string(I);
    return USB_OK;
  }

  uint32_t ModemStatus = 0;
  std::vector<std::string> ListSerials;
  std::vector<uint32_t> ReadWants;  // under Mu

  std::mutex Mu;

 private:
  bool Valid(TUsbHandle H) const { return H != 0 && H == Open_; }
  uint32_t Record(TUsbHandle H, const std::string& Call, uint32_t Status = USB_OK) {
    std::lock_guard<std::mutex> lk(Mu);
    Calls_.push_back(Call);
    if (!Valid(H)) {
      ++StaleCalls;
      return USB_INVALID_HANDLE;
    }
    return Status;
  }
  template <typename... A>
  static std::string Fmt(const char* F, A... Args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, F, Args...);
    return buf;
  }

  std::vector<std::string> Calls_;
  std::vector<uint8_t> Written_;
  std::deque<uint8_t> Rx_;
  std::condition_variable Cv_;
  bool Held_ = false;
  bool InHeldWait_ = false;
  uint32_t ReleaseStatus_ = USB_OK;
  TUsbHandle Open_ = 0;
  TUsbHandle Next_ = 100;
};
