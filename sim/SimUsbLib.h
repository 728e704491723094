#pragma once
// IUsbSerialLib over one simulated device, as a driver library would
// behave with that one device attached: open by exact serial number, one
// open at a time, per-open handles (a stale handle is invalid), and an I/O
// error after the device dropped the link (until closed and reopened).
// A wait for received bytes sleeps on a condition variable that the
// device's output, a close and an unplug wake.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/UsbSerialLib.h"
#include "sim/SimDevice.h"

class TSimUsbLib : public IUsbSerialLib {
 public:
  explicit TSimUsbLib(TSimDevice& Dev, std::string Serial = "VARN41");
  ~TSimUsbLib() override;

  // Plugs the device in or out. Unplugged: it is not listed, opens fail with
  // USB_DEVICE_NOT_FOUND and an open handle reports USB_IO_ERROR.
  void SetAttached(bool Attached);
  // Most bytes one Write call accepts; -1 = all, 0 = none (a stalled device).
  void SetWriteLimit(int32_t MaxPerCall);
  // Makes SetUSBParameters fail with USB_IO_ERROR (an open that cannot finish).
  void SetFailParameters(bool Fail);

  // What the program set on the open device (kept after close).
  struct TSettings {
    uint32_t InSize = 0, OutSize = 0;
    uint32_t BaudRate = 0;
    uint8_t DataBits = 0, StopBits = 0, Parity = 0;
    uint8_t LatencyMs = 16;
    uint32_t ReadTimeoutMs = 0, WriteTimeoutMs = 0;
    bool Dtr = false, Rts = false;
  };
  TSettings Settings() const;
  int OpenCount() const;  // successful opens so far
  bool IsOpen() const;

  uint32_t OpenBySerial(const std::string& Serial, TUsbHandle* Handle) override;
  uint32_t Close(TUsbHandle Handle) override;
  uint32_t SetUSBParameters(TUsbHandle Handle, uint32_t InSize, uint32_t OutSize) override;
  uint32_t SetBaudRate(TUsbHandle Handle, uint32_t BaudRate) override;
  uint32_t SetDataCharacteristics(TUsbHandle Handle, uint8_t DataBits, uint8_t StopBits,
                                  uint8_t Parity) override;
  uint32_t SetLatencyTimer(TUsbHandle Handle, uint8_t Ms) override;
  uint32_t GetLatencyTimer(TUsbHandle Handle, uint8_t* Ms) override;
  uint32_t SetTimeouts(TUsbHandle Handle, uint32_t ReadMs, uint32_t WriteMs) override;
  uint32_t GetQueueStatus(TUsbHandle Handle, uint32_t* RxBytes) override;
  uint32_t WaitForRx(TUsbHandle Handle, uint32_t TimeoutMs, uint32_t* RxBytes) override;
  uint32_t Read(TUsbHandle Handle, uint8_t* Buf, uint32_t Want, uint32_t* Got) override;
  uint32_t Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t* Written) override;
  uint32_t SetDtr(TUsbHandle Handle, bool On) override;
  uint32_t SetRts(TUsbHandle Handle, bool On) override;
  uint32_t ResetDevice(TUsbHandle Handle) override;
  uint32_t ListCount(uint32_t* Count) override;
  uint32_t ListSerial(uint32_t Index, std::string* Serial) override;
  uint32_t ListDescription(uint32_t Index, std::string* Description) override;

 private:
  // Status of a call on Handle: USB_OK, USB_INVALID_HANDLE or USB_IO_ERROR.
  uint32_t Check(TUsbHandle Handle) const;  // Mu_ held
  // Wakes every wait (output queued, a close, an unplug).
  void WakeWaits();

  TSimDevice& Dev_;
  const std::string Serial_;
  mutable std::mutex Mu_;
  bool Attached_ = true;
  TUsbHandle Open_ = 0;  // handle of the current open, 0 = closed
  TUsbHandle NextHandle_ = 0x1000;
  bool Broken_ = false;  // the link dropped under the open handle
  int32_t WriteLimit_ = -1;
  bool FailParameters_ = false;
  int OpenCount_ = 0;
  TSettings Settings_;

  // Waits sleep on WaitCv_ until WaitSeq_ moves. Never taken together with
  // Mu_ by a waiter; the output listener takes it inside the device's
  // listener lock.
  std::mutex WaitMu_;
  std::condition_variable WaitCv_;
  uint64_t WaitSeq_ = 0;
  int ListenerId_ = 0;
};
