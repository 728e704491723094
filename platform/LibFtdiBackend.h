#pragma once
// The USB-serial driver library over libftdi1 (FTDI chips with the default
// vendor/product ids). libftdi has no receive-queue query, so the queue
// status reads what the chip holds into a buffer of our own and reports it.
//
// Each open device has two locks: one for its receive side (our buffer and
// the chip's bulk-in reads, which may block for a while) and one for
// everything else (writes, settings and control requests). Only the
// receive calls and a Close take the receive lock, and a Close waits for
// one short bulk-in transfer at most, so a waiting read holds up no call of
// the device's owner. The table of open devices has a lock of its own, held
// only to look a handle up.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UsbSerialLib.h"

struct ftdi_context;

class TLibFtdiBackend final : public IUsbSerialLib {
 public:
  TLibFtdiBackend();
  ~TLibFtdiBackend() override;  // closes what is still open
  TLibFtdiBackend(const TLibFtdiBackend&) = delete;
  TLibFtdiBackend& operator=(const TLibFtdiBackend&) = delete;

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
  uint32_t SetFlowControl(TUsbHandle Handle, uint32_t Flow, uint8_t Xon, uint8_t Xoff) override;
  uint32_t ResetDevice(TUsbHandle Handle) override;
  uint32_t GetModemStatus(TUsbHandle Handle, uint32_t* Status) override;
  uint32_t GetBitMode(TUsbHandle Handle, uint8_t* Mode) override;
  uint32_t SetBitMode(TUsbHandle Handle, uint8_t Mask, uint8_t Enable) override;
  uint32_t ListCount(uint32_t* Count) override;
  uint32_t ListSerial(uint32_t Index, std::string* Serial) override;
  uint32_t ListDescription(uint32_t Index, std::string* Description) override;

 private:
  struct TDev;
  // Which of a device's locks a call takes.
  enum class TSide { Control, Receive };
  // The opening of every call on a handle: looks the handle up and runs
  // Fn(device) with the locks of Side held. USB_INVALID_HANDLE when the
  // handle is not open (or is being closed).
  template <typename F>
  uint32_t OnDev(TUsbHandle Handle, TSide Side, F Fn);
  uint32_t ListStrings(uint32_t Index, std::string* Serial, std::string* Description);

  std::mutex Mu_;  // the table only
  std::map<TUsbHandle, std::shared_ptr<TDev>> Open_;
  TUsbHandle NextHandle_ = 1;  // never reused: a stale handle stays invalid
};
