#include "link/DeviceLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "link/CommandQueue.h"
#include "link/IOLogRec.h"
#include "link/MyProcs.h"
#include "link/transports/HostLookup.h"
#include "link/transports/LanTransport.h"
#include "link/transports/UsbTransport.h"
#include "platform/FdWatch.h"
#include "platform/GuiThread.h"

// The queue's view of the link; kept apart so the link's own Connected
// (which reports the state to the window) isn't the one the queue thread calls.
class TDeviceLinkWriter final : public ILinkWriter {
 public:
  explicit TDeviceLinkWriter(TDeviceLink& Link) : Link_(Link) {}
  bool Connected() override { return Link_.Current_.load()->Connected(); }
  bool WriteFrame(const uint8_t* Buf, int Count) override { return Link_.WriteFrame(Buf, Count); }

 private:
  TDeviceLink& Link_;
};

namespace {

// How long a receive path waits for a write in progress before it looks
// again later.
constexpr std::chrono::milliseconds kReadLockWait{2};

using TLock = std::lock_guard<std::timed_mutex>;

// The exchange log ends (or never starts): said once; the link goes on
// without it.
void ReportLogOff(const std::string& File, int Err) {
  std::fprintf(stderr, "varnosk: exchange log %s: %s; the log is off\n", File.c_str(),
               std::strerror(Err));
}

}  // namespace

TDeviceLink::TDeviceLink(IUsbSerialLib& UsbLib, IClock& Clock)
    : Clock_(Clock), Lookup_(&TSystemHostLookup::Instance()) {
  Usb_ = std::make_unique<TUsbTransport>(
      UsbLib, [this](TBuff_Read& Buff, int& Size) { OnUSBData(Buff, Size); });
  Serial_ = std::make_unique<TSerialTransport>(Clock);
  Lan_ = std::make_unique<TLanTransport>();
  Current_ = Lan_.get();
  tmrReadCPORT_ = std::make_unique<TFdWatch>();
  tmrReadCPORT_->OnReady = [this] { tmrReadCPORTTimer(); };
  tmrReadLan_ = std::make_unique<TFdWatch>();
  tmrReadLan_->OnReady = [this] { tmrReadLanTimer(); };
  Writer_ = std::make_unique<TDeviceLinkWriter>(*this);
  Queue_ = std::make_unique<TCommandQueue>(*Writer_, Clock);
  AttachIOLog(*this);  // before the queue thread reads the hooks
  Queue_->Start();
}

TDeviceLink::~TDeviceLink() { Shutdown(); }

void TDeviceLink::Shutdown() {
  if (ShutDown_) return;
  ShutDown_ = true;
  // The queue thread first (it writes), never under the transport lock: it
  // may be waiting on the GUI thread.
  Queue_->Stop(2000);
  {
    TLock lk(Mu_);
    CloseLocked(*Usb_);
    CloseLocked(*Serial_);
    CloseLocked(*Lan_);
  }
  StopLog();
}

void TDeviceLink::SetWatch(TFdWatch& Watch, int Fd) {
  if (GuiThread::IsGuiThread()) Watch.Watch(Fd);
}

TFdWatch* TDeviceLink::WatchOf(ITransport& T) {
  if (&T == Serial_.get()) return tmrReadCPORT_.get();
  if (&T == Lan_.get()) return tmrReadLan_.get();
  return nullptr;
}

void TDeviceLink::CloseLocked(ITransport& T) {
  // The watch's copy of the descriptor must not outlive the transport's.
  if (TFdWatch* w = WatchOf(T)) SetWatch(*w, -1);
  T.Close();
}

bool TDeviceLink::OpenLocked(ITransport& T, const std::string& Target, int BaudRate) {
  Current_ = &T;
  TFdWatch* w = WatchOf(T);
  if (w) SetWatch(*w, -1);
  const bool ok = T.Open(Target, BaudRate);
  if (w) SetWatch(*w, ok ? T.Fd() : -1);
  return ok;
}

TCommandQueue& TDeviceLink::Queue() { return *Queue_; }
void TDeviceLink::SetHostLookup(IHostLookup& Lookup) { Lookup_ = &Lookup; }
TUsbTransport& TDeviceLink::Usb() { return *Usb_; }
TFT_Device& TDeviceLink::FTD() { return Usb_->Device(); }
TCommPortDriver& TDeviceLink::cPort() { return Serial_->Driver(); }
TLanClient& TDeviceLink::idC() { return Lan_->Client(); }
TFdWatch& TDeviceLink::tmrReadCPORT() { return *tmrReadCPORT_; }
TFdWatch& TDeviceLink::tmrReadLan() { return *tmrReadLan_; }

std::string TDeviceLink::STarget() const {
  std::lock_guard<std::mutex> lk(ShownMu_);
  return ShownTarget_;
}
bool TDeviceLink::UsbChecked() const {
  std::lock_guard<std::mutex> lk(ShownMu_);
  return UsbChecked_;
}
int TDeviceLink::BaudUsed() const {
  std::lock_guard<std::mutex> lk(ShownMu_);
  return BaudUsed_;
}
uint64_t TDeviceLink::ConnectCount() const {
  std::lock_guard<std::mutex> lk(ShownMu_);
  return ConnectCount_;
}

// ---- connecting ----

bool TDeviceLink::Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                          bool FWriteLog) {
  if (ShutDown_) return false;  // the queue is gone: nothing would use the link
  std::string target = Target;
  bool usb = ConnectFromUSB;
  int baud = BaudRate;
  if (target.empty()) {
    target = "FTSERIAL";
    usb = true;
    baud = 115200;
  }
  // USB when asked for; else a serial port for a "COM" target; else TCP.
  const bool serial = !usb && TSerialTransport::IsSerialTarget(target);
  const bool lan = !usb && !serial;
  // A host name is looked up before anything is closed and without the
  // lock, within the connect time-out: the GUI runs meanwhile (its timers,
  // clicks and the queue's hand-overs, which write under the lock). A name
  // not found in time fails the connect like a refused one; its lookup
  // goes on, so the next attempt (a second later) may find it answered.
  std::optional<in_addr> lanAddr;
  if (lan) {
    in_addr a{};
    if (ResolveHost(*Lookup_, Clock_, target, Lan_->Client().ConnectTimeoutMs, &a)) lanAddr = a;
    if (ShutDown_) return false;  // the link was shut down meanwhile
  }
  try {
    TLock lk(Mu_);
    DisconnectLocked();
    StopLog();
    {
      std::lock_guard<std::mutex> lg(LogMu_);
      FWrLog_ = FWriteLog;
    }
    if (FWriteLog) StartLog();  // before any transport is touched
    STarget_ = target;
    if (lan) Lan_->SetAddress(lanAddr);
    ITransport& t = usb      ? static_cast<ITransport&>(*Usb_)
                    : serial ? static_cast<ITransport&>(*Serial_)
                             : static_cast<ITransport&>(*Lan_);
    OpenLocked(t, STarget_, baud);
    std::lock_guard<std::mutex> ls(ShownMu_);
    ShownTarget_ = STarget_;
    UsbChecked_ = usb;
    BaudUsed_ = baud;
    ++ConnectCount_;
  } catch (const EConvertError&) {
    Connected();  // the box shows the closed port
    throw;
  }
  return Connected();
}

bool TDeviceLink::Disconnect() {
  {
    TLock lk(Mu_);
    DisconnectLocked();
  }
  Connected();
  return true;
}

bool TDeviceLink::DisconnectLocked() {
  ITransport& t = *Current_.load();
  if (t.Connected()) CloseLocked(t);
  return true;
}

bool TDeviceLink::Connected() {
  const bool up = Current_.load()->Connected();
  // The colour is the window's; it is only told in the GUI thread.
  if (OnConnectedChanged && GuiThread::IsGuiThread()) OnConnectedChanged(up);
  return up;
}

// ---- writing ----

bool TDeviceLink::WriteFrame(const uint8_t* Buf, int Count) {
  TLock lk(Mu_);
  return Current_.load()->Write(Buf, Count);
}

bool TDeviceLink::WriteUSB(const uint8_t* Buff, int Count) {
  TLock lk(Mu_);
  return Usb_->Write(Buff, Count);
}

bool TDeviceLink::WriteCOM(const uint8_t* Buff, int Count) {
  TLock lk(Mu_);
  return Serial_->Write(Buff, Count);
}

bool TDeviceLink::WriteLan(const uint8_t* Buff, int Count) {
  TLock lk(Mu_);
  return Lan_->Write(Buff, Count);
}

bool TDeviceLink::SetDTR(bool Val) {
  TLock lk(Mu_);
  if (Current_.load() != Usb_.get() || !Usb_->Connected()) return false;
  return Val ? FTD().SetDtr() : FTD().ClrDtr();
}

bool TDeviceLink::SetRTS(bool Val) {
  TLock lk(Mu_);
  if (Current_.load() != Usb_.get() || !Usb_->Connected()) return false;
  return Val ? FTD().SetRts() : FTD().ClrRts();
}

bool TDeviceLink::SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate) {
  return Queue_->SendTurn(Cmd, std::move(ProcAnsfer), RemoveDublicate);
}

bool TDeviceLink::SendAndWait(TIOCmd& Cmd) { return Queue_->SendAndWait(Cmd); }

// ---- receiving (GUI thread) ----

void TDeviceLink::Deliver(const uint8_t* Buff, size_t Sz) {
  for (size_t off = 0; off < Sz; off += kBuffSize) {
    const int n = static_cast<int>(std::min<size_t>(kBuffSize, Sz - off));
    if (OnRxChunk) OnRxChunk(Buff + off, n);
    Queue_->ParseRx(Buff + off, n);
  }
}

void TDeviceLink::OnUSBData(TBuff_Read& Buff, int& Size) {
  if (Size > 0) Deliver(Buff.data(), static_cast<size_t>(std::min(Size, kBuffSize)));
}

void TDeviceLink::tmrReadCPORTTimer() {
  TFdWatch& watch = *tmrReadCPORT_;
  if (!watch.Enabled()) return;  // re-entry guard
  size_t n = 0;
  bool open;
  {
    // A write holds the port: most end at once, but one that waits for
    // room may take seconds; look again shortly rather than stall the GUI.
    std::unique_lock<std::timed_mutex> lk(Mu_, kReadLockWait);
    if (!lk.owns_lock()) {
      watch.Rest(1);
      return;
    }
    TCommPortDriver& port = Serial_->Driver();
    if (!port.Connected()) {
      lk.unlock();
      watch.Watch(-1);  // Connect watches the port again
      Connected();
      return;
    }
    watch.SetEnabled(false);
    const uint8_t* p = nullptr;
    uint32_t got = 0;
    port.ComPortReceiveData(p, got);
    if (got > 0 && p != nullptr) {
      n = got;
      RxCopy_.assign(p, p + n);
    }
    open = port.Connected();
  }
  // The receive buffer can be larger than a parser chunk (packet sizes);
  // Deliver cuts it.
  if (n > 0) Deliver(RxCopy_.data(), n);
  if (open) {
    watch.SetEnabled(true);
    // Readable but nothing to read: don't spin on it.
    if (n == 0) watch.Rest(1);
  } else {
    watch.Watch(-1);
    Connected();  // the port went away
  }
}

void TDeviceLink::tmrReadLanTimer() {
  TFdWatch& watch = *tmrReadLan_;
  if (!watch.Enabled()) return;
  size_t n = 0;
  bool more = false;
  bool moved = false;
  {
    std::unique_lock<std::timed_mutex> lk(Mu_, kReadLockWait);
    if (!lk.owns_lock()) {
      watch.RunAgain(1);
      return;
    }
    TLanClient& client = Lan_->Client();
    if (!client.Connected()) {
      lk.unlock();
      watch.Watch(-1);
      Connected();
      return;
    }
    watch.SetEnabled(false);
    const size_t before = client.InputSize();
    const bool alive = client.CheckForDataOnSource();
    // What arrived before the peer closed is still handed on, then the
    // link goes down.
    if (!alive && client.InputSize() == 0) {
      CloseLocked(*Lan_);
      lk.unlock();
      Connected();
      return;
    }
    moved = client.InputSize() != before;
    n = std::min<size_t>(client.InputSize(), kBuffSize);
    RxCopy_.resize(kBuffSize);
    n = static_cast<size_t>(client.ReadBytes(RxCopy_.data(), static_cast<int>(n)));
    more = client.InputSize() > 0;
  }
  if (n > 0) Deliver(RxCopy_.data(), n);
  watch.SetEnabled(true);
  if (more)
    watch.RunAgain(0);  // the rest on the next turns, 2048 at a time
  else if (!moved)
    watch.Rest(1);  // readable but nothing came: don't spin on it
}

// ---- binary exchange log ----

void TDeviceLink::StartLog() {
  std::string dir = LogDir;
  if (dir.empty()) dir = GetExeDir().toStdString() + "~Log";
  ::mkdir(dir.c_str(), 0777);  // one level; it may exist
  QString date, time;
  DateTimeToStrs(date, time, QDateTime::currentDateTime());
  const std::string name = dir + "/" + date.toStdString() + " " + time.toStdString() + ".log";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int err = errno;
  std::lock_guard<std::mutex> lk(LogMu_);
  if (fd < 0) {
    // No log rather than no link.
    ReportLogOff(name, err);
    FWrLog_ = false;
    return;
  }
  LogFd_ = fd;
  LogFile_ = name;
}

void TDeviceLink::StopLog() {
  std::lock_guard<std::mutex> lk(LogMu_);
  if (LogFd_ >= 0) ::close(LogFd_);
  LogFd_ = -1;
  LogFile_.clear();
}

bool TDeviceLink::FWrLog() const {
  std::lock_guard<std::mutex> lk(LogMu_);
  return FWrLog_ && LogFd_ >= 0;
}

std::string TDeviceLink::LogFileName() const {
  std::lock_guard<std::mutex> lk(LogMu_);
  return LogFile_;
}

bool TDeviceLink::AppendLog(const uint8_t* Rec, int Size) {
  std::lock_guard<std::mutex> lk(LogMu_);
  if (LogFd_ < 0 || Size <= 0) return false;
  const off_t start = ::lseek(LogFd_, 0, SEEK_CUR);
  size_t done = 0;
  while (done < static_cast<size_t>(Size)) {
    const ssize_t n = ::write(LogFd_, Rec + done, static_cast<size_t>(Size) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Disk full or file gone: the log ends here, said once; the link
      // goes on without it.
      ReportLogOff(LogFile_, n < 0 ? errno : ENOSPC);
      // No half record stays behind.
      if (done > 0 && start >= 0) (void)!::ftruncate(LogFd_, start);
      ::close(LogFd_);
      LogFd_ = -1;
      FWrLog_ = false;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
