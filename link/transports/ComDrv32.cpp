/*
 * Drives one serial port through TTermiosPort. Connect opens it, applies the termios settings the
 * properties ask for and flushes; SendData loops on writes with a give-up time. A GUI-thread timer
 * runs PollTick, which either hands each read to the data handler or, with PacketSize set, cuts
 * the input queue into fixed packets and, once PacketTimeout passes, drops or passes a short
 * remainder. FFirstByteOfPacketTime (0xFFFFFFFF when unknown) carries across ticks when the
 * pending bytes were first seen. PortMu_ guards the descriptor, and handlers run with it released.
 */
#include "link/transports/ComDrv32.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/GuiThread.h"
#include "platform/Timer.h"

uint32_t PacketTransferTime(uint32_t BaudRate, int PacketSize) {
  if (BaudRate == 0 || PacketSize <= 0) return 0;
  // Ten bits a byte, in milliseconds, rounded up: 16 bytes at 9600 baud is 160000 / 9600, about
  // 16.7, so 17.
  const uint64_t bits = static_cast<uint64_t>(PacketSize) * 10 * 1000;
  return static_cast<uint32_t>((bits + BaudRate - 1) / BaudRate);
}

TCommPortDriver::TCommPortDriver(IClock& Clock, IModemLines& Lines) : Clock_(Clock), Port_(Lines) {
  FTempInBuffer.resize(FComPortInBufSize);
}

TCommPortDriver::~TCommPortDriver() { Disconnect(); }

std::string TCommPortDriver::PortPath() const {
  if (!FComPortPath.empty()) return FComPortPath;
  // Port 0 names no device.
  if (FComPort == 0) return std::string();
  // Port numbers count from 1: the default 2 is /dev/ttyS1.
  return "/dev/ttyS" + std::to_string(FComPort - 1);
}

TTermiosSettings TCommPortDriver::Settings() const {
  TTermiosSettings s;
  s.BaudRate = FComPortBaudRate;
  // The enum counts from five bits, so db8BITS, position 3, gives 8. Stop bits and parity pass as
  // their enum positions.
  s.DataBits = static_cast<int>(FComPortDataBits) + 5;
  s.StopBits = static_cast<int>(FComPortStopBits);
  s.Parity = static_cast<int>(FComPortParity);
  s.RtsCts = FComPortHwHandshaking == hhRTSCTS;
  s.XonXoff = FComPortSwHandshaking == shXONXOFF;
  s.Dtr = FEnableDTROnOpen;
  return s;
}

bool TCommPortDriver::Connect() {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (Connected()) return true;
  const std::string path = PortPath();
  if (path.empty() || !Port_.Open(path)) return false;
  // A terminal that refuses the line settings outright can't be used.
  if (!Port_.Apply(Settings())) {
    Port_.Close();
    return false;
  }
  // The flush also clears the first-byte time; polling starts only when Connect runs in the GUI
  // thread and the tick has work.
  FlushLocked(true, true);
  UpdatePolling();
  return true;
}

void TCommPortDriver::Disconnect() {
  std::lock_guard<std::mutex> lk(PortMu_);
  DisconnectLocked();
}

void TCommPortDriver::DisconnectLocked() {
  if (!Connected()) return;
  StopPolling();
  Port_.Close();
}

void TCommPortDriver::Lost() {
  Port_.Close();
  // The timer belongs to the GUI thread; from elsewhere it stops at its next tick.
  if (GuiThread::IsGuiThread()) StopPolling();
}

void TCommPortDriver::StartPolling() {
  if (!GuiThread::IsGuiThread()) return;
  if (!Timer_) {
    Timer_ = std::make_unique<TTimer>();
    Timer_->OnTimer = [this] { PollTick(); };
  }
  Timer_->SetInterval(FComPortPollingDelay);
  Timer_->SetEnabled(true);
}

void TCommPortDriver::StopPolling() {
  if (Timer_ && GuiThread::IsGuiThread()) Timer_->SetEnabled(false);
}

void TCommPortDriver::UpdatePolling() {
  if (Connected() && TickHasWork())
    StartPolling();
  else
    StopPolling();
}

bool TCommPortDriver::Polling() const { return Timer_ && Timer_->Enabled(); }

void TCommPortDriver::SetOnReceiveData(TComPortReceiveDataEvent Value) {
  FComPortReceiveData = std::move(Value);
  UpdatePolling();
}

void TCommPortDriver::SetOnReceivePacket(TComPortReceivePacketEvent Value) {
  FComPortReceivePacket = std::move(Value);
  UpdatePolling();
}

void TCommPortDriver::ApplyPortSettings() {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (!Connected()) return;
  Port_.Apply(Settings());
  // Every setting changed while open also flushes both buffers.
  FlushLocked(true, true);
}

void TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf) {
  std::lock_guard<std::mutex> lk(PortMu_);
  FlushLocked(inBuf, outBuf);
}

void TCommPortDriver::FlushLocked(bool inBuf, bool outBuf) {
  if (!Connected()) return;
  Port_.Flush(inBuf, outBuf);
  FFirstByteOfPacketTime = 0xFFFFFFFF;
}

uint16_t TCommPortDriver::OutFreeSpace() {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (!Connected()) return 65535;
  return static_cast<uint16_t>(FComPortOutBufSize - static_cast<uint16_t>(Port_.OutQueued()));
}

int TCommPortDriver::SendData(const void* DataPtr, int DataSize) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (!Connected() || DataSize <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(DataPtr);
  int sent = 0;
  uint64_t progress = Clock_.NowMs();
  for (;;) {
    const int n = Port_.Write(p + sent, DataSize - sent);
    if (n < 0) {
      Lost();
      // The count is negated to show the bytes that did go out; with none sent this is 0, as for a
      // closed port.
      return -sent;
    }
    sent += n;
    // The give-up time counts from the last write that moved bytes, not from the start, so a slow
    // but moving transfer never times out.
    if (n > 0) progress = Clock_.NowMs();
    if (sent == DataSize) return sent;
    const uint64_t idle = Clock_.NowMs() - progress;
    if (idle > FOutputTimeout) return -sent;
    // Wait for room rather than spin; the give-up time still counts.
    const int wait = static_cast<int>(std::min<uint64_t>(FOutputTimeout - idle + 1, 50));
    if (!Port_.WaitWritable(wait)) {
      Lost();
      return -sent;
    }
  }
}

bool TCommPortDriver::SendString(const std::string& s) {
  const int n = static_cast<int>(s.size());
  // An empty string sends nothing and so reports true.
  return SendData(s.data(), n) == n;
}

bool TCommPortDriver::SendZString(const char* s) {
  if (s == nullptr) return false;
  const int n = static_cast<int>(std::strlen(s));
  return SendData(s, n) == n;
}

void TCommPortDriver::ToggleDTR(bool onOff) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (Connected()) Port_.SetModemLine(TIOCM_DTR, onOff);
}

void TCommPortDriver::ToggleRTS(bool onOff) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (Connected()) Port_.SetModemLine(TIOCM_RTS, onOff);
}

bool TCommPortDriver::ComPortReceiveData(const uint8_t*& DataPtr, uint32_t& DataSize) {
  std::lock_guard<std::mutex> lk(PortMu_);
  return ReceiveLocked(DataPtr, DataSize);
}

bool TCommPortDriver::ReceiveLocked(const uint8_t*& DataPtr, uint32_t& DataSize) {
  if (!Connected()) return false;
  const int n = Port_.Read(FTempInBuffer.data(), static_cast<int>(FTempInBuffer.size()));
  // DataPtr is set to the buffer even when the read then fails.
  DataPtr = FTempInBuffer.data();
  if (n < 0) {
    DataSize = 0;
    Lost();
    return false;
  }
  DataSize = static_cast<uint32_t>(n);
  return true;
}

void TCommPortDriver::PollTick() {
  // A write holds the port (perhaps for seconds, and it may close it): the
  // next tick looks again.
  std::unique_lock<std::mutex> lk(PortMu_, std::try_to_lock);
  if (!lk.owns_lock()) return;
  if (!Connected()) {
    StopPolling();
    return;
  }
  if (FPacketSize <= 0) {
    if (!FComPortReceiveData) return;  // the bytes stay for ComPortReceiveData
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    if (!ReceiveLocked(p, n) || n == 0) return;
    // A copy: the handler may use the driver, and replace itself.
    const TComPortReceiveDataEvent handler = FComPortReceiveData;
    lk.unlock();
    handler(p, static_cast<int>(n));
    return;
  }
  // Packet mode: the queue length decides whether whole packets are ready or only a remainder
  // waits for its timeout.
  int inQueue = Port_.InQueued();
  const int packet = FPacketSize;  // never above the buffer: the setter sees to it
  if (inQueue >= packet) {
    // One timestamp serves the whole burst; t and the first-byte time move together, so every
    // packet read in this tick reports the same elapsed time.
    uint32_t t = static_cast<uint32_t>(Clock_.NowMs());
    while (inQueue >= packet) {
      const int n = Port_.Read(FTempInBuffer.data(), packet);
      if (n < 0) {
        Lost();
        return;
      }
      if (n > 0 && FComPortReceivePacket) {
        // A packet that came whole within one tick has no first-byte time.
        const uint32_t elapsed =
            FFirstByteOfPacketTime == 0xFFFFFFFF ? 0 : t - FFirstByteOfPacketTime;
        const TComPortReceivePacketEvent handler = FComPortReceivePacket;
        lk.unlock();  // the handler may use the driver
        handler(FTempInBuffer.data(), n, elapsed);
        lk.lock();
        if (!Connected()) return;
      }
      if (n == 0) break;  // the queue ran short after all
      // When bytes remain after this packet, the first-byte time moves on by one packet's line
      // time: with 25 bytes queued and packets of 10 at 9600 baud it moves twice by 11 ms, so the
      // 5 left over are dated 22 ms later.
      if (packet < inQueue && FFirstByteOfPacketTime != 0xFFFFFFFF) {
        const uint32_t dt = PacketTransferTime(FComPortBaudRate, packet);
        t += dt;
        FFirstByteOfPacketTime += dt;
      }
      inQueue -= n;
      // An emptied queue forgets the first-byte time, so the next byte starts a fresh packet.
      if (inQueue == 0) FFirstByteOfPacketTime = 0xFFFFFFFF;
      if (!Connected()) return;
    }
    return;
  }
  const uint32_t now = static_cast<uint32_t>(Clock_.NowMs());
  // Unsigned subtraction keeps the age right across a wrap of the 32-bit millisecond count.
  if (FPacketTimeout > 0 && FFirstByteOfPacketTime != 0xFFFFFFFF &&
      now - FFirstByteOfPacketTime > static_cast<uint32_t>(FPacketTimeout)) {
    // A remainder older than PacketTimeout is read out whole; pmDiscard drops it, and pmPass hands
    // it on as a short packet.
    const int want = std::min<int>(inQueue, static_cast<int>(FTempInBuffer.size()));
    const int n = Port_.Read(FTempInBuffer.data(), want);
    if (n < 0) {
      Lost();
      return;
    }
    const uint32_t elapsed = now - FFirstByteOfPacketTime;
    FFirstByteOfPacketTime = 0xFFFFFFFF;
    if (FPacketMode == pmPass && n > 0 && FComPortReceivePacket) {
      const TComPortReceivePacketEvent handler = FComPortReceivePacket;
      lk.unlock();  // the handler may use the driver
      handler(FTempInBuffer.data(), n, elapsed);
    }
  } else if (inQueue > 0 && FFirstByteOfPacketTime == 0xFFFFFFFF) {
    // The first-byte time is when a tick first sees bytes, so it is only as fine as
    // ComPortPollingDelay.
    FFirstByteOfPacketTime = now;
  }
}

void TCommPortDriver::SetComPort(uint16_t Value) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (!Connected()) FComPort = Value;
}

void TCommPortDriver::SetComPortPath(const std::string& Value) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (!Connected()) FComPortPath = Value;
}

void TCommPortDriver::SetComPortSpeed(uint32_t Value) {
  FComPortBaudRate = Value;
  ApplyPortSettings();
}
void TCommPortDriver::SetComPortDataBits(TComPortDataBits Value) {
  FComPortDataBits = Value;
  ApplyPortSettings();
}
void TCommPortDriver::SetComPortStopBits(TComPortStopBits Value) {
  FComPortStopBits = Value;
  ApplyPortSettings();
}
void TCommPortDriver::SetComPortParity(TComPortParity Value) {
  FComPortParity = Value;
  ApplyPortSettings();
}
void TCommPortDriver::SetComPortHwHandshaking(TComPortHwHandshaking Value) {
  FComPortHwHandshaking = Value;
  ApplyPortSettings();
}
void TCommPortDriver::SetComPortSwHandshaking(TComPortSwHandshaking Value) {
  FComPortSwHandshaking = Value;
  ApplyPortSettings();
}

void TCommPortDriver::SetComPortInBufSize(uint16_t Value) {
  if (Connected()) return;
  // At least one byte. The packet size is then checked again, which may grow the buffer back: a
  // buffer of 8 with packets of 10 becomes 20.
  FComPortInBufSize = std::max<uint16_t>(Value, 1);
  FTempInBuffer.assign(FComPortInBufSize, 0);
  SetPacketSize(FPacketSize);
}

void TCommPortDriver::SetComPortOutBufSize(uint16_t Value) {
  if (!Connected()) FComPortOutBufSize = Value;
}

void TCommPortDriver::SetPacketSize(int16_t Value) {
  // Any size below 1 switches packets off, and the tick then serves the data handler.
  if (Value < 1) Value = -1;
  if (Value > FComPortInBufSize) {
    // Room for two packets; the buffer grows with the size so a packet
    // read never runs past it.
    FComPortInBufSize = static_cast<uint16_t>(2 * Value);
    // A packet size of 3000 gives a buffer of 6000; the int16 limit keeps twice the size within 16
    // bits.
    FTempInBuffer.assign(FComPortInBufSize, 0);
  }
  FPacketSize = Value;
  // Switching packets on or off may start or stop the tick.
  UpdatePolling();
}

void TCommPortDriver::SetPacketTimeout(int32_t Value) {
  // A timeout below one tick is raised: with a 50 ms delay a request of 30 becomes 300.
  if (Value < 1)
    Value = -1;
  else if (Value < FComPortPollingDelay)
    Value = FComPortPollingDelay + 250;
  FPacketTimeout = Value;
}

void TCommPortDriver::SetComPortPollingDelay(uint16_t Value) {
  if (Value == FComPortPollingDelay) return;
  FComPortPollingDelay = Value;
  if (Connected() && Timer_) Timer_->SetInterval(Value);
  // Rechecks the timeout against the new delay; a timeout that is off stays -1.
  SetPacketTimeout(FPacketTimeout);
}

void TCommPortDriver::SetComHandle(int Value) {
  std::lock_guard<std::mutex> lk(PortMu_);
  if (Value == Port_.Fd()) return;
  // Detaching stops the tick (from the GUI thread only) but leaves the descriptor open for its
  // owner.
  if (Value < 0) {
    StopPolling();
    Port_.Detach();
    return;
  }
  // The old port is closed before the new descriptor is taken; polling resumes only if the tick
  // has work.
  DisconnectLocked();
  Port_.Attach(Value);
  UpdatePolling();
}
