#pragma once
// The USB-serial driver library as the USB device object sees it: a handle
// based set of calls, each returning a status (0 = success). Backends: the
// libftdi1 one for real chips and the simulated device.
#include <cstdint>
#include <string>

using TUsbHandle = uintptr_t;  // 0 = no device

enum TUsbStatus : uint32_t {
  USB_OK = 0,
  USB_INVALID_HANDLE = 1,
  USB_DEVICE_NOT_FOUND = 2,
  USB_DEVICE_NOT_OPENED = 3,
  USB_IO_ERROR = 4,
  USB_INVALID_PARAMETER = 6,
  USB_OTHER_ERROR = 18,
  USB_NOT_SUPPORTED = 17,
};

class IUsbSerialLib {
 public:
  virtual ~IUsbSerialLib() = default;

  // Opens the device whose USB serial number equals Serial exactly (case
  // counts). An empty serial matches nothing.
  virtual uint32_t OpenBySerial(const std::string& Serial, TUsbHandle* Handle) = 0;
  virtual uint32_t Close(TUsbHandle Handle) = 0;
  virtual uint32_t SetUSBParameters(TUsbHandle Handle, uint32_t InSize, uint32_t OutSize) = 0;
  virtual uint32_t SetBaudRate(TUsbHandle Handle, uint32_t BaudRate) = 0;
  // StopBits: 0 = one, 2 = two. Parity: 0 none, 1 odd, 2 even, 3 mark, 4 space.
  virtual uint32_t SetDataCharacteristics(TUsbHandle Handle, uint8_t DataBits, uint8_t StopBits,
                                          uint8_t Parity) = 0;
  virtual uint32_t SetLatencyTimer(TUsbHandle Handle, uint8_t Ms) = 0;
  virtual uint32_t GetLatencyTimer(TUsbHandle Handle, uint8_t* Ms) = 0;
  virtual uint32_t SetTimeouts(TUsbHandle Handle, uint32_t ReadMs, uint32_t WriteMs) = 0;
  // Bytes waiting to be read.
  virtual uint32_t GetQueueStatus(TUsbHandle Handle, uint32_t* RxBytes) = 0;
  // Sleeps until bytes wait to be read or TimeoutMs pass; RxBytes receives
  // the bytes waiting (0 after the time-out). Takes nothing out of the
  // queue. The wait holds up no other call on the handle (a write goes on
  // meanwhile), and a Close from another thread ends it soon, with a status
  // other than USB_OK.
  virtual uint32_t WaitForRx(TUsbHandle Handle, uint32_t TimeoutMs, uint32_t* RxBytes) = 0;
  // Reads at most Want bytes; a time-out with nothing read is success with Got 0.
  virtual uint32_t Read(TUsbHandle Handle, uint8_t* Buf, uint32_t Want, uint32_t* Got) = 0;
  virtual uint32_t Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count,
                         uint32_t* Written) = 0;

  // Calls the program's link makes only through rarely used paths.
  virtual uint32_t SetDtr(TUsbHandle, bool /*On*/) { return USB_NOT_SUPPORTED; }
  virtual uint32_t SetRts(TUsbHandle, bool /*On*/) { return USB_NOT_SUPPORTED; }
  virtual uint32_t SetFlowControl(TUsbHandle, uint32_t, uint8_t, uint8_t) {
    return USB_NOT_SUPPORTED;
  }
  virtual uint32_t SetDivisor(TUsbHandle, uint16_t) { return USB_NOT_SUPPORTED; }
  virtual uint32_t ResetDevice(TUsbHandle) { return USB_NOT_SUPPORTED; }
  virtual uint32_t GetModemStatus(TUsbHandle, uint32_t*) { return USB_NOT_SUPPORTED; }
  virtual uint32_t GetBitMode(TUsbHandle, uint8_t*) { return USB_NOT_SUPPORTED; }
  virtual uint32_t SetBitMode(TUsbHandle, uint8_t, uint8_t) { return USB_NOT_SUPPORTED; }
  virtual uint32_t GetStatus(TUsbHandle, uint32_t*, uint32_t*, uint32_t*) {
    return USB_NOT_SUPPORTED;
  }
  virtual uint32_t WaitOnMask(TUsbHandle, uint32_t) { return USB_NOT_SUPPORTED; }
  // Listing: number of attached devices, and the serial number or the
  // description of the one at Index.
  virtual uint32_t ListCount(uint32_t* Count) = 0;
  virtual uint32_t ListSerial(uint32_t Index, std::string* Serial) = 0;
  virtual uint32_t ListDescription(uint32_t Index, std::string* Description) = 0;
};
