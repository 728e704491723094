#include "worker/DevWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <exception>

#include "link/MyProcs.h"
#include "worker/BandTable.h"
#include "worker/StateReply.h"

namespace {

constexpr uint32_t kReplyTimeOut = 500;
constexpr uint8_t kTransmissions = 3;
constexpr int kHandshakeInterval = 1;
constexpr int kRunInterval = 200;
constexpr int kFailedInterval = 1000;

// Polling request of each handshake and run state.
struct TPollRequest {
  uint8_t Cmd;
  int32_t AStep;
};

bool PollRequestOf(TIOState State, TPollRequest& Req) {
  switch (State) {
    case iosGetVersion:
    case iosBadIO:
      Req = {DevCmd::Version, WorkerStep::Version};
      return true;
    case iosGetFirmware:
      Req = {DevCmd::Firmware, WorkerStep::Firmware};
      return true;
    case iosGetHardInfo:
      Req = {DevCmd::ReadHardInfo, WorkerStep::HardInfo};
      return true;
    case iosGetConfig:
      Req = {DevCmd::ReadConfig, WorkerStep::Config};
      return true;
    case iosGetSetup:
      Req = {DevCmd::ReadSetup, WorkerStep::Setup};
      return true;
    case iosRun:
      Req = {DevCmd::State, WorkerStep::State};
      return true;
    default:
      return false;
  }
}

std::string HexText(uint8_t B) { return ByteToHex(B).toStdString(); }

bool Raise(const std::function<bool()>& Event) { return !Event || Event(); }

}  // namespace

TWorker::TWorker(ILink& Link) : Link_(Link), Self_(std::make_shared<TWorker*>(this)) {
  tmrIO.OnTimer = [this] { tmrIOTimer(); };
  tmrIO.SetInterval(kHandshakeInterval);
  tmrIO.SetEnabled(false);
  BandInfo = BandTable();
}

TWorker::~TWorker() {
  tmrIO.SetEnabled(false);
  Self_.reset();
}

void TWorker::Start() {
  F_REQ_TMR_STOP = false;
  tmrIO.SetEnabled(true);
}

void TWorker::Stop() {
  // Found on: only switched off, so the answer to a command queued earlier
  // switches polling on again. Found off, a polling request is in flight:
  // its answer is handled but must not switch polling on again.
  if (tmrIO.Enabled())
    tmrIO.SetEnabled(false);
  else
    F_REQ_TMR_STOP = true;
}

void TWorker::EndPolling() {
  F_REQ_TMR_STOP = true;
  tmrIO.SetEnabled(false);
}

void TWorker::SetTarget(const TWorkerTarget& Target) { Target_ = Target; }

std::string TWorker::GetBandCaption_(int Band) const {
  if (Band < 0 || Band >= kBandCount) return {};
  return BandInfo[Band].Caption;
}

std::string TWorker::VersionMessage(uint8_t Major, uint8_t Minor) {
  return "Версия ПО подключенного устройства не поддерживается: " + HexText(Major) + "." +
         HexText(Minor) + "\r\n   Поддерживается версия: " + HexText(kVersionMajor) + "." +
         HexText(kVersionMinor);
}

bool TWorker::Connected() {
  try {
    return Link_.Connected();
  } catch (const std::exception&) {
    return false;
  }
}

void TWorker::tmrIOTimer() {
  if (!tmrIO.Enabled()) return;  // a tick after the timer was switched off
  tmrIO.SetEnabled(false);
  switch (ioState) {
    case iosUnconnect:
      try {
        Link_.Connect(Target_.Target, Target_.ConnectFromUSB, Target_.BaudRate, false);
      } catch (const std::exception&) {
        // A target the link cannot open counts as a link that stays down.
      }
      if (Connected()) {
        ioState = iosGetVersion;
        tmrIO.SetInterval(kHandshakeInterval);
        tmrIO.SetEnabled(true);
      } else {
        FailedStep();
      }
      return;
    case iosBadVersion:
      // Polling ends at a device of the wrong version: nothing is sent and
      // the timer stays off while the link is up. Watching the link would
      // connect again whenever the device hangs up, and ask (and report)
      // its version each time. A later Start gives one more tick.
      if (!Connected()) FailedStep();
      return;
    default:
      break;
  }
  TPollRequest Req{};
  if (!PollRequestOf(ioState, Req)) {
    FailedStep();
    return;
  }
  WorkCmd.Cmd = Req.Cmd;
  WorkCmd.Size = 0;
  WorkCmd.AStep = Req.AStep;
  if (!SendReq(kReplyTimeOut, Ansfer())) FailedStep();
}

TProcAnsfer TWorker::Ansfer() {
  std::weak_ptr<TWorker*> Weak = Self_;
  return [Weak](TIOCmd Cmd) {
    if (auto Self = Weak.lock()) (*Self)->DoAnsfer(std::move(Cmd));
  };
}

bool TWorker::SendReq(uint32_t TOut, TProcAnsfer Ansfer) {
  WorkCmd.NDev = kDevNumber;
  WorkCmd.Ansf = true;
  WorkCmd.TOut = TOut;
  WorkCmd.Block = 0;
  WorkCmd.szWaitData = 0;
  WorkCmd.MaxRepeat = kTransmissions;
  return Link_.SendTurn(WorkCmd, std::move(Ansfer), true);
}

bool TWorker::IsStale(const TIOCmd& Cmd) const {
  // A polling answer belongs to the state that asked for it. One that comes
  // after the machine has moved on (a failed step in between, or a second
  // copy of the request) must not move it again.
  TPollRequest Req{};
  switch (Cmd.AStep) {
    case WorkerStep::Version:
    case WorkerStep::Firmware:
    case WorkerStep::HardInfo:
    case WorkerStep::Config:
    case WorkerStep::Setup:
    case WorkerStep::State:
      return !PollRequestOf(ioState, Req) || Req.AStep != Cmd.AStep;
    default:
      return false;
  }
}

void TWorker::DoAnsfer(TIOCmd Cmd) {
  if (IsStale(Cmd)) return;
  if (!Cmd.Result) {
    if (ioState == iosGetFirmware && Cmd.AStep == WorkerStep::Firmware) {
      // A device that does not know the firmware request: number unknown.
      std::fill(Cmd.Data.begin(), Cmd.Data.begin() + kFirmwareReplySize, uint8_t(0));
      Cmd.Size = kFirmwareReplySize;
    } else {
      FailedStep();
      return;
    }
  }
  if (!HandleReply(Cmd)) {
    FailedStep();
    return;
  }
  Succeeded();
}

bool TWorker::HandleReply(TIOCmd& Cmd) {
  const uint8_t* D = Cmd.Data.data();
  switch (Cmd.AStep) {
    case WorkerStep::Version:
      if (Cmd.Size != kVersionReplySize) return false;
      if (D[0] == kVersionMajor && D[1] == kVersionMinor) {
        ioState = iosGetFirmware;
      } else {
        ioState = iosBadVersion;
        tmrIO.SetInterval(kFailedInterval);
        PostVersionMessage(D[0], D[1]);
      }
      return true;
    case WorkerStep::Firmware:
      if (Cmd.Size != kFirmwareReplySize) return false;
      Firmware = (static_cast<uint32_t>(D[0]) << 16) | (static_cast<uint32_t>(D[1]) << 8) | D[2];
      ioState = iosGetHardInfo;
      return true;
    case WorkerStep::HardInfo:
      if (Cmd.Size != THardInfo::kSize) return false;
      HardInfo = THardInfo::FromBytes(D);
      ioState = iosGetConfig;
      return true;
    case WorkerStep::Config: {
      if (Cmd.Size != TDevInfo::kSize) return false;
      const TDevInfo DI = TDevInfo::FromBytes(D);
      if (!DI.Fits()) return false;  // more channels or frequencies than the records hold
      DevInfo = DI;
      ioState = iosGetSetup;
      return true;
    }
    case WorkerStep::Setup:
      if (Cmd.Size != TDevSetup::kSize) return false;
      DevSetup = TDevSetup::FromBytes(D);
      SetupPending_ = false;  // the device's own setup rules from here
      if (!Raise(OnNewSetup)) return false;
      tmrIO.SetInterval(kRunInterval);
      ioState = iosRun;
      return true;
    case WorkerStep::State:
      if (!ParseStateReply(D, Cmd.Size, DevInfo.Chanels.Size, HardInfo, DevState)) return false;
      return Raise(OnRun);
    // One pending record of each kind: an acknowledgement commits the
    // latest call's record, whichever request it answers.
    // A call the queue refused never reached the device: it is not
    // committed, so the caller's next comparison still finds it unsent.
    case WorkerStep::WriteSetup:
      DevSetup = SetupInFlight_;
      return true;
    case WorkerStep::WriteInfo:
      DevInfo = InfoQueued_;
      return true;
    case WorkerStep::Levels:
      if (Cmd.Size != TDevSetup::kLevelsSize) return false;
      std::copy(D, D + TDevSetup::kLevelsSize, DevSetup.L.begin());
      return Raise(OnNewLevels);
    default:
      return true;
  }
}

void TWorker::FailedStep() {
  ioState = Connected() ? iosBadIO : iosUnconnect;
  if (!F_ERROR_EVENT) {
    F_ERROR_EVENT = true;
    if (OnError) OnError();
  }
  tmrIO.SetInterval(kFailedInterval);
  if (!F_REQ_TMR_STOP) tmrIO.SetEnabled(true);
}

void TWorker::Succeeded() {
  F_ERROR_EVENT = false;
  if (!F_REQ_TMR_STOP) tmrIO.SetEnabled(true);
}

void TWorker::PostVersionMessage(uint8_t Major, uint8_t Minor) {
  // Shown from the event loop once this answer call has returned: a modal
  // box inside it would hold the command queue.
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return;
  std::weak_ptr<TWorker*> Weak = Self_;
  const std::string Text = VersionMessage(Major, Minor);
  QMetaObject::invokeMethod(
      App,
      [Weak, Text] {
        auto Self = Weak.lock();
        if (Self && (*Self)->OnVersionMessage) (*Self)->OnVersionMessage(Text);
      },
      Qt::QueuedConnection);
}

bool TWorker::WriteDevSetup(TDevSetup DS) {
  DSWrite = DS;
  WorkCmd.Cmd = DevCmd::WriteSetup;
  WorkCmd.Size = TDevSetup::kSize;
  DS.ToBytes(WorkCmd.Data.data());
  WorkCmd.AStep = WorkerStep::WriteSetup;
  // PendingDevSetup follows the latest queued write until its answer.
  std::weak_ptr<TWorker*> Weak = Self_;
  const uint32_t Seq = SetupWriteSeq_ + 1;
  const bool WasPending = SetupPending_;
  const TDevSetup Was = SetupInFlight_;
  SetupWriteSeq_ = Seq;
  SetupInFlight_ = DS;
  SetupPending_ = true;
  const bool Queued = SendReq(kReplyTimeOut, [Weak, Seq](TIOCmd Cmd) {
    auto Self = Weak.lock();
    if (!Self) return;
    // An answer (or its failure) to the latest write ends the pending one.
    if ((*Self)->SetupWriteSeq_ == Seq) (*Self)->SetupPending_ = false;
    (*Self)->DoAnsfer(std::move(Cmd));
  });
  if (!Queued) {
    SetupWriteSeq_ = Seq - 1;
    SetupInFlight_ = Was;
    SetupPending_ = WasPending;
  }
  return Queued;
}

bool TWorker::WriteDevInfo(TDevInfo DI) {
  DIWrite = DI;
  // A configuration with more than 22 channels or frequencies cannot be
  // polled; it never goes to the device.
  if (!DI.Fits()) return false;
  WorkCmd.Cmd = DevCmd::WriteConfig;
  WorkCmd.Size = TDevInfo::kSize;
  DI.ToBytes(WorkCmd.Data.data());
  WorkCmd.AStep = WorkerStep::WriteInfo;
  if (!SendReq(kReplyTimeOut, Ansfer())) return false;
  InfoQueued_ = DI;
  return true;
}

bool TWorker::GetLevels() {
  WorkCmd.Cmd = DevCmd::ReadLevels;
  WorkCmd.Size = 0;
  WorkCmd.AStep = WorkerStep::Levels;
  return SendReq(kReplyTimeOut, Ansfer());
}

bool TWorker::PowerOnOff(bool FOn) {
  WorkCmd.Cmd = DevCmd::Power;
  WorkCmd.Size = 1;
  WorkCmd.Data[0] = FOn ? kPowerOn : kPowerOff;
  WorkCmd.AStep = WorkerStep::Other;
  return SendReq(kReplyTimeOut, Ansfer());
}

bool TWorker::ClearAlarms() {
  WorkCmd.Cmd = DevCmd::ClearAlarms;
  WorkCmd.Size = 0;
  WorkCmd.AStep = WorkerStep::Other;
  return SendReq(kReplyTimeOut, Ansfer());
}

bool TWorker::ClearFirmware() {
  WorkCmd.Cmd = DevCmd::ClearFirmware;
  WorkCmd.Size = 0;
  WorkCmd.AStep = WorkerStep::Other;
  return SendReq(kReplyTimeOut, Ansfer());
}

bool TWorker::WriteHardInfo(THardInfo BI) {
  // Each request is built in its own record: timer ticks inside the waits
  // build the polling requests in WorkCmd.
  auto Send = [this](uint8_t Code, const uint8_t* Data, int Size) {
    TIOCmd C;
    C.NDev = kDevNumber;
    C.Ansf = true;
    C.TOut = kReplyTimeOut;
    C.Block = 0;
    C.szWaitData = 0;
    C.MaxRepeat = kTransmissions;
    C.Cmd = Code;
    C.Size = Size;
    std::copy(Data, Data + Size, C.Data.begin());
    return Link_.SendAndWait(C);
  };
  // The first failure ends the sequence: a device that missed the data is
  // not told to close its calibration mode either.
  if (!Send(DevCmd::CalibrMode, &kCalibrOpen, 1)) return false;
  uint8_t Bytes[THardInfo::kSize];
  BI.ToBytes(Bytes);
  if (!Send(DevCmd::WriteHardInfo, Bytes, THardInfo::kSize)) return false;
  return Send(DevCmd::CalibrMode, &kCalibrClose, 1);
}
