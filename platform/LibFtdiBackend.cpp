#include "platform/LibFtdiBackend.h"

// libusb's header uses zero-sized arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <ftdi.h>
#include <libusb.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>

namespace {

// Bytes kept in our own receive buffer before the chip is read again.
constexpr size_t kRxHigh = 4096;

// libftdi returns libusb's error codes; a time-out with nothing moved is
// not a failure of the device.
bool IsTimeout(int Rc) { return Rc == LIBUSB_ERROR_TIMEOUT; }

uint32_t Status(int Rc) { return Rc < 0 ? USB_IO_ERROR : USB_OK; }

// Runs Fn for each FTDI device on the bus with a scratch context; stops
// when Fn returns true. Returns the number of devices, or -1 on error.
template <typename F>
int ForEachDevice(F Fn) {
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return -1;
  ftdi_device_list* list = nullptr;
  int n = ftdi_usb_find_all(ctx, &list, 0, 0);  // 0, 0: the chip maker's default ids
  if (n > 0) {
    int i = 0;
    for (ftdi_device_list* p = list; p != nullptr; p = p->next, ++i) {
      if (Fn(ctx, p->dev, i)) break;
    }
  }
  if (list != nullptr) ftdi_list_free(&list);
  ftdi_free(ctx);
  return n < 0 ? -1 : n;
}

}  // namespace

TLibFtdiBackend::~TLibFtdiBackend() {
  std::lock_guard<std::mutex> lk(Mu_);
  for (TDev* d : Open_) {
    ftdi_usb_close(d->Ctx);
    ftdi_free(d->Ctx);
    delete d;
  }
  Open_.clear();
}

TLibFtdiBackend::TDev* TLibFtdiBackend::Find(TUsbHandle Handle) {
  auto* d = reinterpret_cast<TDev*>(Handle);
  return Open_.count(d) != 0 ? d : nullptr;
}

uint32_t TLibFtdiBackend::OpenBySerial(const std::string& Serial, TUsbHandle* Handle) {
  if (Handle == nullptr) return USB_INVALID_PARAMETER;
  *Handle = 0;
  // An empty serial would make libftdi take any device: match nothing.
  if (Serial.empty()) return USB_DEVICE_NOT_FOUND;
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return USB_OTHER_ERROR;
  ftdi_device_list* list = nullptr;
  uint32_t st = USB_DEVICE_NOT_FOUND;
  if (ftdi_usb_find_all(ctx, &list, 0, 0) > 0) {
    for (ftdi_device_list* p = list; p != nullptr; p = p->next) {
      char sn[256] = {0};
      if (ftdi_usb_get_strings(ctx, p->dev, nullptr, 0, nullptr, 0, sn, sizeof sn) < 0) continue;
      if (Serial != sn) continue;  // exact, case counts
      st = ftdi_usb_open_dev(ctx, p->dev) == 0 ? USB_OK : USB_DEVICE_NOT_OPENED;
      break;
    }
  }
  if (list != nullptr) ftdi_list_free(&list);
  if (st != USB_OK) {
    ftdi_free(ctx);
    return st;
  }
  // libusb waits 5 s by default; until the caller sets its own time-outs
  // keep a poll of the receive queue short.
  ctx->usb_read_timeout = 50;
  ctx->usb_write_timeout = 1000;
  auto* d = new TDev;
  d->Ctx = ctx;
  std::lock_guard<std::mutex> lk(Mu_);
  Open_.insert(d);
  *Handle = reinterpret_cast<TUsbHandle>(d);
  return USB_OK;
}

uint32_t TLibFtdiBackend::Close(TUsbHandle Handle) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  Open_.erase(d);
  ftdi_usb_close(d->Ctx);
  ftdi_free(d->Ctx);
  delete d;
  return USB_OK;
}

uint32_t TLibFtdiBackend::SetUSBParameters(TUsbHandle Handle, uint32_t InSize, uint32_t OutSize) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (InSize == 0 || OutSize == 0) return USB_INVALID_PARAMETER;
  if (ftdi_read_data_set_chunksize(d->Ctx, InSize) < 0) return USB_IO_ERROR;
  return Status(ftdi_write_data_set_chunksize(d->Ctx, OutSize));
}

uint32_t TLibFtdiBackend::SetBaudRate(TUsbHandle Handle, uint32_t BaudRate) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (BaudRate == 0 || BaudRate > 0x7FFFFFFF) return USB_INVALID_PARAMETER;
  return Status(ftdi_set_baudrate(d->Ctx, static_cast<int>(BaudRate)));
}

uint32_t TLibFtdiBackend::SetDataCharacteristics(TUsbHandle Handle, uint8_t DataBits,
                                                 uint8_t StopBits, uint8_t Parity) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if ((DataBits != 7 && DataBits != 8) || (StopBits != 0 && StopBits != 2) || Parity > 4)
    return USB_INVALID_PARAMETER;
  const ftdi_bits_type bits = DataBits == 7 ? BITS_7 : BITS_8;
  const ftdi_stopbits_type stop = StopBits == 2 ? STOP_BIT_2 : STOP_BIT_1;
  static const ftdi_parity_type kParity[] = {NONE, ODD, EVEN, MARK, SPACE};
  return Status(ftdi_set_line_property(d->Ctx, bits, stop, kParity[Parity]));
}

uint32_t TLibFtdiBackend::SetLatencyTimer(TUsbHandle Handle, uint8_t Ms) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  return Status(ftdi_set_latency_timer(d->Ctx, Ms));
}

uint32_t TLibFtdiBackend::GetLatencyTimer(TUsbHandle Handle, uint8_t* Ms) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (Ms == nullptr) return USB_INVALID_PARAMETER;
  unsigned char v = 0;
  const int rc = ftdi_get_latency_timer(d->Ctx, &v);
  if (rc < 0) return USB_IO_ERROR;
  *Ms = v;
  return USB_OK;
}

uint32_t TLibFtdiBackend::SetTimeouts(TUsbHandle Handle, uint32_t ReadMs, uint32_t WriteMs) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  // libusb takes 0 as "wait for ever"; keep at least 1 ms.
  d->Ctx->usb_read_timeout = static_cast<int>(std::clamp<uint32_t>(ReadMs, 1, 60000));
  d->Ctx->usb_write_timeout = static_cast<int>(std::clamp<uint32_t>(WriteMs, 1, 60000));
  return USB_OK;
}

bool TLibFtdiBackend::Fill(TDev* Dev) {
  if (Dev->Rx.size() >= kRxHigh) return true;
  unsigned char buf[kRxHigh];
  const int want = static_cast<int>(kRxHigh - Dev->Rx.size());
  const int rc = ftdi_read_data(Dev->Ctx, buf, want);
  if (rc < 0) return IsTimeout(rc);
  Dev->Rx.insert(Dev->Rx.end(), buf, buf + rc);
  return true;
}

uint32_t TLibFtdiBackend::GetQueueStatus(TUsbHandle Handle, uint32_t* RxBytes) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (RxBytes == nullptr) return USB_INVALID_PARAMETER;
  if (!Fill(d)) return USB_IO_ERROR;
  *RxBytes = static_cast<uint32_t>(d->Rx.size());
  return USB_OK;
}

uint32_t TLibFtdiBackend::Read(TUsbHandle Handle, uint8_t* Buf, uint32_t Want, uint32_t* Got) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (Got == nullptr || (Buf == nullptr && Want > 0)) return USB_INVALID_PARAMETER;
  *Got = 0;
  if (d->Rx.size() < Want && !Fill(d)) return USB_IO_ERROR;
  const size_t n = std::min<size_t>(Want, d->Rx.size());
  if (n > 0) {
    std::memcpy(Buf, d->Rx.data(), n);
    d->Rx.erase(d->Rx.begin(), d->Rx.begin() + static_cast<std::ptrdiff_t>(n));
  }
  *Got = static_cast<uint32_t>(n);
  return USB_OK;
}

uint32_t TLibFtdiBackend::Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count,
                                uint32_t* Written) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (Written == nullptr || (Buf == nullptr && Count > 0) || Count > 0x7FFFFFFF)
    return USB_INVALID_PARAMETER;
  *Written = 0;
  if (Count == 0) return USB_OK;
  const int rc = ftdi_write_data(d->Ctx, Buf, static_cast<int>(Count));
  if (rc < 0) return IsTimeout(rc) ? USB_OK : USB_IO_ERROR;
  *Written = static_cast<uint32_t>(rc);
  return USB_OK;
}

uint32_t TLibFtdiBackend::SetDtr(TUsbHandle Handle, bool On) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  return Status(ftdi_setdtr(d->Ctx, On ? 1 : 0));
}

uint32_t TLibFtdiBackend::SetRts(TUsbHandle Handle, bool On) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  return Status(ftdi_setrts(d->Ctx, On ? 1 : 0));
}

uint32_t TLibFtdiBackend::SetFlowControl(TUsbHandle Handle, uint32_t Flow, uint8_t Xon,
                                         uint8_t Xoff) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  // The flow-control codes (0, 0x100, 0x200, 0x400) are libftdi's as well.
  if (Flow == SIO_XON_XOFF_HS) return Status(ftdi_setflowctrl_xonxoff(d->Ctx, Xon, Xoff));
  if (Flow != SIO_DISABLE_FLOW_CTRL && Flow != SIO_RTS_CTS_HS && Flow != SIO_DTR_DSR_HS)
    return USB_INVALID_PARAMETER;
  return Status(ftdi_setflowctrl(d->Ctx, static_cast<int>(Flow)));
}

uint32_t TLibFtdiBackend::ResetDevice(TUsbHandle Handle) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  d->Rx.clear();
  return Status(ftdi_usb_reset(d->Ctx));
}

uint32_t TLibFtdiBackend::GetModemStatus(TUsbHandle Handle, uint32_t* Status_) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (Status_ == nullptr) return USB_INVALID_PARAMETER;
  unsigned short st = 0;
  if (ftdi_poll_modem_status(d->Ctx, &st) < 0) return USB_IO_ERROR;
  // Low byte: the modem byte (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80);
  // high byte: the line byte.
  *Status_ = st;
  return USB_OK;
}

uint32_t TLibFtdiBackend::GetBitMode(TUsbHandle Handle, uint8_t* Mode) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  if (Mode == nullptr) return USB_INVALID_PARAMETER;
  unsigned char pins = 0;
  if (ftdi_read_pins(d->Ctx, &pins) < 0) return USB_IO_ERROR;
  *Mode = pins;
  return USB_OK;
}

uint32_t TLibFtdiBackend::SetBitMode(TUsbHandle Handle, uint8_t Mask, uint8_t Enable) {
  std::lock_guard<std::mutex> lk(Mu_);
  TDev* d = Find(Handle);
  if (d == nullptr) return USB_INVALID_HANDLE;
  return Status(ftdi_set_bitmode(d->Ctx, Mask, Enable));
}

uint32_t TLibFtdiBackend::ListCount(uint32_t* Count) {
  if (Count == nullptr) return USB_INVALID_PARAMETER;
  *Count = 0;
  const int n = ForEachDevice([](ftdi_context*, libusb_device*, int) { return true; });
  if (n < 0) return USB_OTHER_ERROR;
  *Count = static_cast<uint32_t>(n);
  return USB_OK;
}

uint32_t TLibFtdiBackend::ListStrings(uint32_t Index, std::string* Serial,
                                      std::string* Description) {
  uint32_t st = USB_DEVICE_NOT_FOUND;
  ForEachDevice([&](ftdi_context* ctx, libusb_device* dev, int i) {
    if (static_cast<uint32_t>(i) != Index) return false;
    char sn[256] = {0};
    char desc[256] = {0};
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, desc, sizeof desc, sn, sizeof sn) < 0) {
      st = USB_DEVICE_NOT_OPENED;
    } else {
      if (Serial != nullptr) *Serial = sn;
      if (Description != nullptr) *Description = desc;
      st = USB_OK;
    }
    return true;
  });
  return st;
}

uint32_t TLibFtdiBackend::ListSerial(uint32_t Index, std::string* Serial) {
  if (Serial == nullptr) return USB_INVALID_PARAMETER;
  return ListStrings(Index, Serial, nullptr);
}

uint32_t TLibFtdiBackend::ListDescription(uint32_t Index, std::string* Description) {
  if (Description == nullptr) return USB_INVALID_PARAMETER;
  return ListStrings(Index, nullptr, Description);
}
