#include "platform/LibFtdiBackend.h"

// libusb's header uses zero-sized arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <ftdi.h>
#include <libusb.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Bytes kept in our own receive buffer before the chip is read again.
constexpr size_t kRxHigh = 4096;
// Longest single bulk-in transfer inside a wait: a Close waits at most this
// long for a wait on another thread to let go of the chip. The chip answers
// every latency-timer period anyway, so most transfers end much sooner.
constexpr int kWaitSliceMs = 20;
// Largest bulk transfer in either direction, and the packet size assumed
// when libftdi could not tell.
constexpr uint32_t kMaxTransfer = 64 * 1024;
constexpr unsigned kDefaultPacket = 64;
// Every bulk-in packet of the chip starts with two modem/line status bytes.
constexpr unsigned kStatusBytes = 2;

struct TFreeContext {
  void operator()(ftdi_context* Ctx) const { ftdi_free(Ctx); }
};
using TContextPtr = std::unique_ptr<ftdi_context, TFreeContext>;

struct TFreeList {
  void operator()(ftdi_device_list* List) const { ftdi_list_free2(List); }
};
using TListPtr = std::unique_ptr<ftdi_device_list, TFreeList>;

// A bulk transfer that timed out has still moved what it reports.
bool MovedSomeOrNone(int Rc) { return Rc == 0 || Rc == LIBUSB_ERROR_TIMEOUT; }

uint32_t Status(int Rc) { return Rc < 0 ? USB_IO_ERROR : USB_OK; }

// Runs Fn(device, index) for each FTDI device on the bus as Ctx sees it;
// stops when Fn returns true. Returns the number of devices, or -1 on error.
template <typename F>
int ForEachDevice(ftdi_context* Ctx, F Fn) {
  ftdi_device_list* raw = nullptr;
  const int n = ftdi_usb_find_all(Ctx, &raw, 0, 0);  // 0, 0: the chip maker's default ids
  TListPtr list(raw);
  int i = 0;
  for (ftdi_device_list* p = list.get(); n > 0 && p != nullptr; p = p->next, ++i) {
    if (Fn(p->dev, i)) break;
  }
  return n < 0 ? -1 : n;
}

// The same with a scratch context, which Fn is handed as well.
template <typename F>
int ForEachDevice(F Fn) {
  TContextPtr ctx(ftdi_new());
  if (!ctx) return -1;
  return ForEachDevice(ctx.get(), [&](libusb_device* Dev, int I) { return Fn(ctx.get(), Dev, I); });
}

}  // namespace

// The bulk transfers are our own, on libftdi's device handle and endpoints:
// libftdi's write drops the count of a transfer that timed out part way
// (the chip took those bytes), and its read drops everything a call
// collected when one of its transfers times out. Control requests still go
// through libftdi. libftdi names the endpoints from the chip's side:
// out_ep is the bulk-in endpoint we read, in_ep the bulk-out one we write.
struct TLibFtdiBackend::TDev {
  explicit TDev(TContextPtr C) : Ctx(std::move(C)) {}
  ~TDev() { Release(); }
  TDev(const TDev&) = delete;
  TDev& operator=(const TDev&) = delete;

  // Receive side: the buffer and the chip's bulk-in transfers.
  std::mutex RxMu;
  // Writes and control requests.
  std::mutex CtlMu;
  TContextPtr Ctx;              // null once closed (both locks held to change it)
  std::vector<uint8_t> Rx;      // bytes read from the chip, not yet handed out
  std::vector<uint8_t> InBuf;   // one bulk-in transfer as it came, status bytes and all
  std::atomic<int> ReadMs{50};  // the caller's read time-out
  // Transfer sizes: taken by each side at its next transfer, so that
  // setting them never waits for a read in progress.
  std::atomic<uint32_t> InSize{4096};
  std::atomic<uint32_t> OutSize{4096};
  std::atomic<bool> DropRx{false};  // a reset asked to forget what was read
  std::atomic<bool> Closing{false};

  // Lets a wait on another thread go within one slice, then closes the chip.
  void Shut() {
    Closing = true;
    std::scoped_lock lk(RxMu, CtlMu);
    Release();
  }

  // Releasing the interface hands the chip back to the kernel's serial
  // driver (the context was opened with re-attach); freeing the context
  // alone would close the device without that.
  void Release() {
    if (Ctx) ftdi_usb_close(Ctx.get());
    Ctx.reset();
  }

  unsigned PacketSize() const {
    return Ctx->max_packet_size > kStatusBytes ? Ctx->max_packet_size : kDefaultPacket;
  }

  // RxMu held: forgets the buffer when a reset asked for it.
  void ApplyDrop() {
    if (DropRx.exchange(false)) Rx.clear();
  }

  // One bulk-in transfer into Rx, waiting at most WaitMs; false on a USB
  // error. The transfer ends at the chip's first short packet (it sends
  // one every latency-timer period, with or without data), when the
  // buffer is full or at the time-out; whatever it moved is kept. RxMu held.
  bool Fill(int WaitMs) {
    ApplyDrop();
    if (Rx.size() >= kRxHigh) return true;
    const unsigned pkt = PacketSize();
    // Whole packets only: a packet larger than the room left overflows.
    const uint32_t want = std::clamp<uint32_t>(InSize.load(), pkt, kMaxTransfer) / pkt * pkt;
    InBuf.resize(want);
    int got = 0;
    // libusb takes 0 as "for ever".
    const int rc = libusb_bulk_transfer(Ctx->usb_dev, static_cast<unsigned char>(Ctx->out_ep),
                                        InBuf.data(), static_cast<int>(want), &got,
                                        static_cast<unsigned>(std::max(WaitMs, 1)));
    if (!MovedSomeOrNone(rc)) return false;
    // Each packet: the status bytes, then its data.
    for (size_t at = 0; at < static_cast<size_t>(got); at += pkt) {
      const size_t end = std::min<size_t>(at + pkt, static_cast<size_t>(got));
      if (end > at + kStatusBytes)
        Rx.insert(Rx.end(), InBuf.begin() + static_cast<std::ptrdiff_t>(at + kStatusBytes),
                  InBuf.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return true;
  }
};

TLibFtdiBackend::TLibFtdiBackend() = default;

TLibFtdiBackend::~TLibFtdiBackend() {
  std::map<TUsbHandle, std::shared_ptr<TDev>> open;
  {
    std::lock_guard<std::mutex> lk(Mu_);
    open.swap(Open_);
  }
  for (auto& [h, d] : open) d->Shut();
}

template <typename F>
uint32_t TLibFtdiBackend::OnDev(TUsbHandle Handle, TSide Side, F Fn) {
  std::shared_ptr<TDev> d;
  {
    std::lock_guard<std::mutex> lk(Mu_);
    auto it = Open_.find(Handle);
    if (it == Open_.end()) return USB_INVALID_HANDLE;
    d = it->second;
  }
  // One lock only: only a Close takes both.
  std::unique_lock<std::mutex> lk(Side == TSide::Receive ? d->RxMu : d->CtlMu);
  // Closed while we waited for the lock.
  if (!d->Ctx) return USB_INVALID_HANDLE;
  return Fn(*d);
}

uint32_t TLibFtdiBackend::OpenBySerial(const std::string& Serial, TUsbHandle* Handle) {
  if (Handle == nullptr) return USB_INVALID_PARAMETER;
  *Handle = 0;
  // An empty serial would make libftdi take any device: match nothing.
  if (Serial.empty()) return USB_DEVICE_NOT_FOUND;
  TContextPtr ctx(ftdi_new());
  if (!ctx) return USB_OTHER_ERROR;
  // libusb takes the chip from the kernel's serial driver when the
  // interface is claimed and gives it back when it is released, so that
  // its tty comes back for other programs (and our serial transport).
  ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  uint32_t st = USB_DEVICE_NOT_FOUND;
  ForEachDevice(ctx.get(), [&](libusb_device* Dev, int) {
    char sn[256] = {0};
    if (ftdi_usb_get_strings(ctx.get(), Dev, nullptr, 0, nullptr, 0, sn, sizeof sn) < 0)
      return false;
    if (Serial != sn) return false;  // exact, case counts
    st = ftdi_usb_open_dev(ctx.get(), Dev) == 0 ? USB_OK : USB_DEVICE_NOT_OPENED;
    return true;
  });
  if (st != USB_OK) return st;
  // libusb waits 5 s by default; until the caller sets its own time-outs
  // keep a poll of the receive queue short.
  ctx->usb_write_timeout = 1000;
  auto d = std::make_shared<TDev>(std::move(ctx));
  std::lock_guard<std::mutex> lk(Mu_);
  const TUsbHandle h = NextHandle_++;
  Open_.emplace(h, std::move(d));
  *Handle = h;
  return USB_OK;
}

uint32_t TLibFtdiBackend::Close(TUsbHandle Handle) {
  std::shared_ptr<TDev> d;
  {
    std::lock_guard<std::mutex> lk(Mu_);
    auto it = Open_.find(Handle);
    if (it == Open_.end()) return USB_INVALID_HANDLE;
    d = std::move(it->second);
    Open_.erase(it);
  }
  d->Shut();
  return USB_OK;
}

uint32_t TLibFtdiBackend::SetUSBParameters(TUsbHandle Handle, uint32_t InSize, uint32_t OutSize) {
  // Taken by each side at its next transfer: a read waiting on the chip
  // does not hold this call up.
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (InSize == 0 || OutSize == 0) return USB_INVALID_PARAMETER;
    d.InSize = std::min(InSize, kMaxTransfer);
    d.OutSize = std::min(OutSize, kMaxTransfer);
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::SetBaudRate(TUsbHandle Handle, uint32_t BaudRate) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (BaudRate == 0 || BaudRate > 0x7FFFFFFF) return USB_INVALID_PARAMETER;
    return Status(ftdi_set_baudrate(d.Ctx.get(), static_cast<int>(BaudRate)));
  });
}

uint32_t TLibFtdiBackend::SetDataCharacteristics(TUsbHandle Handle, uint8_t DataBits,
                                                 uint8_t StopBits, uint8_t Parity) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if ((DataBits != 7 && DataBits != 8) || (StopBits != 0 && StopBits != 2) || Parity > 4)
      return USB_INVALID_PARAMETER;
    const ftdi_bits_type bits = DataBits == 7 ? BITS_7 : BITS_8;
    const ftdi_stopbits_type stop = StopBits == 2 ? STOP_BIT_2 : STOP_BIT_1;
    static const ftdi_parity_type kParity[] = {NONE, ODD, EVEN, MARK, SPACE};
    return Status(ftdi_set_line_property(d.Ctx.get(), bits, stop, kParity[Parity]));
  });
}

uint32_t TLibFtdiBackend::SetLatencyTimer(TUsbHandle Handle, uint8_t Ms) {
  return OnDev(Handle, TSide::Control,
               [&](TDev& d) { return Status(ftdi_set_latency_timer(d.Ctx.get(), Ms)); });
}

uint32_t TLibFtdiBackend::GetLatencyTimer(TUsbHandle Handle, uint8_t* Ms) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (Ms == nullptr) return USB_INVALID_PARAMETER;
    unsigned char v = 0;
    if (ftdi_get_latency_timer(d.Ctx.get(), &v) < 0) return USB_IO_ERROR;
    *Ms = v;
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::SetTimeouts(TUsbHandle Handle, uint32_t ReadMs, uint32_t WriteMs) {
  // The read time-out is taken by the receive side at its next read, so a
  // wait in progress does not hold this call up.
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    // libusb takes 0 as "wait for ever"; keep at least 1 ms.
    d.ReadMs = static_cast<int>(std::clamp<uint32_t>(ReadMs, 1, 60000));
    d.Ctx->usb_write_timeout = static_cast<int>(std::clamp<uint32_t>(WriteMs, 1, 60000));
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::GetQueueStatus(TUsbHandle Handle, uint32_t* RxBytes) {
  if (RxBytes == nullptr) return USB_INVALID_PARAMETER;
  return OnDev(Handle, TSide::Receive, [&](TDev& d) -> uint32_t {
    if (!d.Fill(d.ReadMs)) return USB_IO_ERROR;
    d.ApplyDrop();
    *RxBytes = static_cast<uint32_t>(d.Rx.size());
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::WaitForRx(TUsbHandle Handle, uint32_t TimeoutMs, uint32_t* RxBytes) {
  if (RxBytes == nullptr) return USB_INVALID_PARAMETER;
  *RxBytes = 0;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  return OnDev(Handle, TSide::Receive, [&](TDev& d) -> uint32_t {
    // Blocking bulk reads: the chip reports (with or without data) every
    // latency-timer period, and the thread sleeps in the kernel meanwhile.
    for (;;) {
      d.ApplyDrop();
      if (!d.Rx.empty()) {
        *RxBytes = static_cast<uint32_t>(d.Rx.size());
        return USB_OK;
      }
      if (d.Closing) return USB_INVALID_HANDLE;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return USB_OK;
      if (!d.Fill(static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)))) return USB_IO_ERROR;
    }
  });
}

uint32_t TLibFtdiBackend::Read(TUsbHandle Handle, uint8_t* Buf, uint32_t Want, uint32_t* Got) {
  if (Got == nullptr || (Buf == nullptr && Want > 0)) return USB_INVALID_PARAMETER;
  *Got = 0;
  return OnDev(Handle, TSide::Receive, [&](TDev& d) -> uint32_t {
    d.ApplyDrop();
    if (d.Rx.size() < Want && !d.Fill(d.ReadMs)) return USB_IO_ERROR;
    const size_t n = std::min<size_t>(Want, d.Rx.size());
    if (n > 0) {
      std::memcpy(Buf, d.Rx.data(), n);
      d.Rx.erase(d.Rx.begin(), d.Rx.begin() + static_cast<std::ptrdiff_t>(n));
    }
    *Got = static_cast<uint32_t>(n);
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count,
                                uint32_t* Written) {
  if (Written == nullptr || (Buf == nullptr && Count > 0) || Count > 0x7FFFFFFF)
    return USB_INVALID_PARAMETER;
  *Written = 0;
  // The bulk-out endpoint is the write's own: a read waiting on bulk-in
  // does not hold it up.
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (Count == 0) return USB_OK;
    // One transfer: the chip takes packets while its transmit buffer has
    // room; at the time-out the caller offers the rest again.
    const uint32_t n = std::min(Count, d.OutSize.load());
    int done = 0;
    const int rc = libusb_bulk_transfer(
        d.Ctx->usb_dev, static_cast<unsigned char>(d.Ctx->in_ep), const_cast<uint8_t*>(Buf),
        static_cast<int>(n), &done, static_cast<unsigned>(std::max(d.Ctx->usb_write_timeout, 1)));
    *Written = static_cast<uint32_t>(std::clamp(done, 0, static_cast<int>(n)));
    return MovedSomeOrNone(rc) ? USB_OK : USB_IO_ERROR;
  });
}

uint32_t TLibFtdiBackend::SetDtr(TUsbHandle Handle, bool On) {
  return OnDev(Handle, TSide::Control,
               [&](TDev& d) { return Status(ftdi_setdtr(d.Ctx.get(), On ? 1 : 0)); });
}

uint32_t TLibFtdiBackend::SetRts(TUsbHandle Handle, bool On) {
  return OnDev(Handle, TSide::Control,
               [&](TDev& d) { return Status(ftdi_setrts(d.Ctx.get(), On ? 1 : 0)); });
}

uint32_t TLibFtdiBackend::SetFlowControl(TUsbHandle Handle, uint32_t Flow, uint8_t Xon,
                                         uint8_t Xoff) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    // The flow-control codes (0, 0x100, 0x200, 0x400) are libftdi's as well.
    if (Flow == SIO_XON_XOFF_HS) return Status(ftdi_setflowctrl_xonxoff(d.Ctx.get(), Xon, Xoff));
    if (Flow != SIO_DISABLE_FLOW_CTRL && Flow != SIO_RTS_CTS_HS && Flow != SIO_DTR_DSR_HS)
      return USB_INVALID_PARAMETER;
    return Status(ftdi_setflowctrl(d.Ctx.get(), static_cast<int>(Flow)));
  });
}

uint32_t TLibFtdiBackend::ResetDevice(TUsbHandle Handle) {
  // What was read before the reset is dropped by the receive side at its
  // next step: this call does not wait for a read in progress.
  return OnDev(Handle, TSide::Control, [&](TDev& d) {
    d.DropRx = true;
    return Status(ftdi_usb_reset(d.Ctx.get()));
  });
}

uint32_t TLibFtdiBackend::GetModemStatus(TUsbHandle Handle, uint32_t* Status_) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (Status_ == nullptr) return USB_INVALID_PARAMETER;
    unsigned short st = 0;
    if (ftdi_poll_modem_status(d.Ctx.get(), &st) < 0) return USB_IO_ERROR;
    // Low byte: the modem byte (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80);
    // high byte: the line byte.
    *Status_ = st;
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::GetBitMode(TUsbHandle Handle, uint8_t* Mode) {
  return OnDev(Handle, TSide::Control, [&](TDev& d) -> uint32_t {
    if (Mode == nullptr) return USB_INVALID_PARAMETER;
    unsigned char pins = 0;
    if (ftdi_read_pins(d.Ctx.get(), &pins) < 0) return USB_IO_ERROR;
    *Mode = pins;
    return USB_OK;
  });
}

uint32_t TLibFtdiBackend::SetBitMode(TUsbHandle Handle, uint8_t Mask, uint8_t Enable) {
  return OnDev(Handle, TSide::Control,
               [&](TDev& d) { return Status(ftdi_set_bitmode(d.Ctx.get(), Mask, Enable)); });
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
