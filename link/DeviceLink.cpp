#include "link/DeviceLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "link/transports/ComDrv32.h"
#include "link/CommandQueue.h"
#include "link/IOLogRec.h"
#include "link/transports/FTDI_IO.h"
#include "link/transports/LanClient.h"
#include "link/MyProcs.h"
#include "platform/FdWatch.h"
#include "platform/GuiThread.h"

// The queue's view of the link; kept apart so the link's own Connected
// (which reports the state to the window) isn't the one the queue thread calls.
class TDeviceLinkWriter final : public ILinkWriter {
 public:
  explicit TDeviceLinkWriter(TDeviceLink& Link) : Link_(Link) {}
  bool Connected() override {
    std::lock_guard<std::recursive_timed_mutex> lk(Link_.Mu_);
    return Link_.ConnectedLocked();
  }
  bool WriteFrame(const uint8_t* Buf, int Count) override { return Link_.WriteFrame(Buf, Count); }

 private:
  TDeviceLink& Link_;
};

namespace {

// How long a receive path waits for a write in progress before it looks
// again later.
constexpr std::chrono::milliseconds kReadLockWait{2};

bool IsComTarget(const std::string& Target) {
  if (Target.rfind("/dev/", 0) == 0) return true;
  if (Target.size() < 3) return false;
  return std::toupper(static_cast<unsigned char>(Target[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(Target[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(Target[2])) == 'M';
}

}  // namespace

TDeviceLink::TDeviceLink(IUsbSerialLib& UsbLib, IClock& Clock) : Clock_(Clock) {
  FTD_ = std::make_unique<TFT_Device>(
      UsbLib, [this](TBuff_Read& Buff, int& Size) { OnUSBData(Buff, Size); });
  cPort_ = std::make_unique<TCommPortDriver>(Clock);
  idC_ = std::make_unique<TLanClient>();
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
  SetWatch(*tmrReadCPORT_, -1);
  SetWatch(*tmrReadLan_, -1);
  {
    std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
    FTD_->CloseFTDI();
    cPort_->Disconnect();
    idC_->Disconnect();
  }
  StopLog();
}

void TDeviceLink::SetWatch(TFdWatch& Watch, int Fd) {
  if (GuiThread::IsGuiThread()) Watch.Watch(Fd);
}

TCommandQueue& TDeviceLink::Queue() { return *Queue_; }
TFT_Device& TDeviceLink::FTD() { return *FTD_; }
TCommPortDriver& TDeviceLink::cPort() { return *cPort_; }
TLanClient& TDeviceLink::idC() { return *idC_; }
TFdWatch& TDeviceLink::tmrReadCPORT() { return *tmrReadCPORT_; }
TFdWatch& TDeviceLink::tmrReadLan() { return *tmrReadLan_; }

std::string TDeviceLink::STarget() const {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  return ShownTarget_;
}
bool TDeviceLink::UsbChecked() const {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  return UsbChecked_;
}
int TDeviceLink::BaudUsed() const {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  return BaudUsed_;
}

// ---- connecting ----

int StrToInt(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool neg = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
  const size_t digits = i;
  long long v = 0;
  for (; i < S.size() && std::isdigit(static_cast<unsigned char>(S[i])); ++i) {
    v = v * 10 + (S[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (neg) v = -v;
  if (i == digits || i != S.size() || v > INT_MAX || v < INT_MIN)
    throw EConvertError("'" + S + "' is not a valid integer value");
  return static_cast<int>(v);
}

bool TDeviceLink::Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                          bool FWriteLog) {
  if (ShutDown_) return false;  // the queue is gone: nothing would use the link
  std::string target = Target;
  bool usb = ConnectFromUSB;
  int baud = BaudRate;
  try {
    std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
    DisconnectLocked();
    StopLog();
    {
      std::lock_guard<std::mutex> lg(LogMu_);
      FWrLog_ = FWriteLog;
    }
    if (FWriteLog) StartLog();  // before any transport is touched
    if (target.empty()) {
      target = "FTSERIAL";
      usb = true;
      baud = 115200;
    }
    FConnectFromUSB = usb;
    STarget_ = target;
    if (usb) {
      // Results aren't looked at: after a failed open the rest do nothing.
      FTD_->OpenFTDI(STarget_);
      if (baud > 0) {
        FTD_->SetBaudRate(static_cast<uint32_t>(baud));
        FTD_->SetDataCharacteristics(8, 1, 0);
      }
      FTD_->SetLatencyTimer(2);
      FTD_->SetTimeOuts(2, 2);
    } else if (IsComTarget(target)) {
      FConnectFromCOM = true;
      SetWatch(*tmrReadCPORT_, -1);  // its copy of the descriptor must not hold the port
      if (cPort_->Connected()) cPort_->Disconnect();
      if (target.rfind("/dev/", 0) == 0) {
        cPort_->SetComPortPath(target);
      } else {
        cPort_->SetComPortPath(std::string());
        cPort_->SetComPort(static_cast<uint16_t>(StrToInt(target.substr(3))));
      }
      cPort_->SetComPortSpeed(static_cast<uint32_t>(baud));
      SetWatch(*tmrReadCPORT_, cPort_->Connect() ? cPort_->ComHandle() : -1);
    } else {
      FConnectFromCOM = false;
      if (idC_->Connected()) LanDisconnect();
      LanConnect(target, baud);
    }
    ShownTarget_ = STarget_;
    UsbChecked_ = usb;
    BaudUsed_ = baud;
  } catch (const EConvertError&) {
    Connected();  // the box shows the closed port
    throw;
  }
  return Connected();
}

bool TDeviceLink::Disconnect() {
  {
    std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
    DisconnectLocked();
  }
  Connected();
  return true;
}

bool TDeviceLink::DisconnectLocked() {
  if (!ConnectedLocked()) return true;
  if (FConnectFromUSB) {
    FTD_->CloseFTDI();
  } else if (FConnectFromCOM) {
    SetWatch(*tmrReadCPORT_, -1);
    cPort_->Disconnect();
  } else {
    LanDisconnect();
  }
  return true;
}

bool TDeviceLink::ConnectedLocked() {
  if (FConnectFromUSB) return FTD_->Connected();
  if (FConnectFromCOM) return cPort_->Connected();
  return idC_->Connected();
}

bool TDeviceLink::Connected() {
  bool up;
  {
    std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
    up = ConnectedLocked();
  }
  // The colour is the window's; it is only told in the GUI thread.
  if (OnConnectedChanged && GuiThread::IsGuiThread()) OnConnectedChanged(up);
  return up;
}

bool TDeviceLink::LanConnect(const std::string& Host, int Port) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (idC_->Connected()) LanDisconnect();
  idC_->Host = Host;
  idC_->Port = static_cast<uint16_t>(static_cast<uint32_t>(Port) & 0xFFFF);
  const bool ok = idC_->Connect();
  SetWatch(*tmrReadLan_, ok ? idC_->Fd() : -1);
  return ok;
}

void TDeviceLink::LanDisconnect() {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  SetWatch(*tmrReadLan_, -1);
  // From the queue thread the watch's copy of the socket sees the close
  // and its next call turns it off.
  idC_->Disconnect();
}

// ---- writing ----

bool TDeviceLink::WriteFrame(const uint8_t* Buf, int Count) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (FConnectFromUSB) return WriteUSB(Buf, Count);
  if (FConnectFromCOM) return WriteCOM(Buf, Count);
  return WriteLan(Buf, Count);
}

bool TDeviceLink::WriteUSB(const uint8_t* Buff, int Count) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (!FTD_->Connected()) return false;
  const int zeros = nFirstTxZeros;
  if (Count < 0 || zeros + Count > kBuffSize) return false;  // would not fit the buffer
  std::fill_n(FTD_->BuffWrite.begin(), zeros, uint8_t{0});
  std::copy_n(Buff, Count, FTD_->BuffWrite.begin() + zeros);
  FTD_->WriteCount = zeros + Count;
  return FTD_->WriteFTDI();
}

bool TDeviceLink::WriteCOM(const uint8_t* Buff, int Count) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  return cPort_->Connected() && cPort_->SendData(Buff, Count) == Count;
}

bool TDeviceLink::WriteLan(const uint8_t* Buff, int Count) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (!idC_->Connected()) return false;
  if (!idC_->WriteDirect(Buff, Count)) {
    LanDisconnect();
    return false;
  }
  return true;
}

bool TDeviceLink::SetDTR(bool Val) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (!FConnectFromUSB || !FTD_->Connected()) return false;
  return Val ? FTD_->SetDtr() : FTD_->ClrDtr();
}

bool TDeviceLink::SetRTS(bool Val) {
  std::lock_guard<std::recursive_timed_mutex> lk(Mu_);
  if (!FConnectFromUSB || !FTD_->Connected()) return false;
  return Val ? FTD_->SetRts() : FTD_->ClrRts();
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
    std::unique_lock<std::recursive_timed_mutex> lk(Mu_, kReadLockWait);
    if (!lk.owns_lock()) {
      watch.Rest(1);
      return;
    }
    if (!cPort_->Connected()) {
      lk.unlock();
      watch.Watch(-1);  // Connect watches the port again
      Connected();
      return;
    }
    watch.SetEnabled(false);
    const uint8_t* p = nullptr;
    uint32_t got = 0;
    cPort_->ComPortReceiveData(p, got);
    if (got > 0 && p != nullptr) {
      n = got;
      RxCopy_.assign(p, p + n);
    }
    open = cPort_->Connected();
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
    std::unique_lock<std::recursive_timed_mutex> lk(Mu_, kReadLockWait);
    if (!lk.owns_lock()) {
      watch.RunAgain(1);
      return;
    }
    if (!idC_->Connected()) {
      lk.unlock();
      watch.Watch(-1);
      Connected();
      return;
    }
    watch.SetEnabled(false);
    const size_t before = idC_->InputSize();
    const bool alive = idC_->CheckForDataOnSource();
    // What arrived before the peer closed is still handed on, then the
    // link goes down.
    if (!alive && idC_->InputSize() == 0) {
      LanDisconnect();
      lk.unlock();
      Connected();
      return;
    }
    moved = idC_->InputSize() != before;
    n = std::min<size_t>(idC_->InputSize(), kBuffSize);
    RxCopy_.resize(kBuffSize);
    n = static_cast<size_t>(idC_->ReadBytes(RxCopy_.data(), static_cast<int>(n)));
    more = idC_->InputSize() > 0;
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
  std::lock_guard<std::mutex> lk(LogMu_);
  if (fd < 0) {
    // No log rather than no link.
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
      const int err = n < 0 ? errno : ENOSPC;
      std::fprintf(stderr, "varnosk: exchange log %s: %s; the log is off\n", LogFile_.c_str(),
                   std::strerror(err));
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
