#pragma once
// The worker against the simulated device through the program's own link
// (USB backend over the simulator), run by the real event loop.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/DeviceLink.h"
#include "platform/Clock.h"
#include "sim/SimDevice.h"
#include "sim/SimUsbLib.h"
#include "worker/DevWorker.h"

// The simulated USB library, also keeping every write as it went out.
class TRecordingUsbLib : public TSimUsbLib {
 public:
  using TSimUsbLib::TSimUsbLib;
  uint32_t Write(TUsbHandle Handle, const uint8_t* Buf, uint32_t Count,
                 uint32_t* Written) override {
    const uint32_t Res = TSimUsbLib::Write(Handle, Buf, Count, Written);
    std::lock_guard<std::mutex> Lock(Mu_);
    Wire_.insert(Wire_.end(), Buf, Buf + (Written ? *Written : 0));
    return Res;
  }
  std::vector<uint8_t> Wire() const {
    std::lock_guard<std::mutex> Lock(Mu_);
    return Wire_;
  }

 private:
  mutable std::mutex Mu_;
  std::vector<uint8_t> Wire_;
};

// The program's link with a switch that makes it refuse queued commands,
// as a full queue does.
class TRefusingLink : public ILink {
 public:
  explicit TRefusingLink(ILink& Inner) : Inner_(Inner) {}
  bool Refuse = false;

  bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
               bool FWriteLog) override {
    return Inner_.Connect(Target, ConnectFromUSB, BaudRate, FWriteLog);
  }
  bool Connected() override { return Inner_.Connected(); }
  bool SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate) override {
    return !Refuse && Inner_.SendTurn(Cmd, std::move(ProcAnsfer), RemoveDublicate);
  }
  bool SendAndWait(TIOCmd& Cmd) override { return Inner_.SendAndWait(Cmd); }

 private:
  ILink& Inner_;
};

inline uint64_t NowMs() { return TSteadyClock::Instance().NowMs(); }

// Runs the event loop until Done() or Ms have passed; returns Done().
inline bool RunUntil(const std::function<bool()>& Done, int Ms) {
  const uint64_t End = NowMs() + static_cast<uint64_t>(Ms);
  while (!Done()) {
    if (NowMs() >= End) return false;
    QEventLoop Loop;
    QTimer::singleShot(2, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  return true;
}

inline void RunFor(int Ms) {
  RunUntil([] { return false; }, Ms);
}

struct TSimRig {
  TSimDevice Dev;
  TRecordingUsbLib Usb{Dev, "VARN41"};
  TDeviceLink Link{Usb};
  TRefusingLink Gate{Link};  // the worker's way to the link
  TWorker W{Gate};

  int Errors = 0, Runs = 0, Setups = 0, Levels = 0;
  uint64_t ErrorAt = 0;           // ms of the first OnError
  int ErrorInterval = 0;          // the polling timer's interval set by the first failure
  std::function<bool()> RunHook;  // extra work inside OnRun
  std::vector<std::string> Messages;

  TSimRig() {
    W.OnError = [this] {
      if (Errors++ != 0) return;
      ErrorAt = NowMs();
      // The failure sets its pause once OnError has returned.
      QTimer::singleShot(0, [this] { ErrorInterval = W.tmrIO.Interval(); });
    };
    W.OnRun = [this] {
      ++Runs;
      return RunHook ? RunHook() : true;
    };
    W.OnNewSetup = [this] {
      ++Setups;
      return true;
    };
    W.OnNewLevels = [this] {
      ++Levels;
      return true;
    };
    W.OnVersionMessage = [this](const std::string& Text) { Messages.push_back(Text); };
  }
  ~TSimRig() {
    W.EndPolling();
    Link.Shutdown();
  }

  // Starts polling and waits for the first state poll answered.
  bool StartAndRun(int Ms = 60000) {
    W.Start();
    return RunUntil([this] { return Runs > 0; }, Ms);
  }

  std::vector<TSimRequest> RequestsOf(uint8_t Cmd) const {
    std::vector<TSimRequest> Out;
    for (const TSimRequest& R : Dev.Requests())
      if (R.Cmd == Cmd) Out.push_back(R);
    return Out;
  }
  // The first request of Cmd at or after ms At; TimeMs 0 when there is none.
  TSimRequest FirstAfter(uint8_t Cmd, uint64_t At) const {
    for (const TSimRequest& R : Dev.Requests())
      if (R.Cmd == Cmd && R.TimeMs >= At) return R;
    return TSimRequest{0, 0, 0, {}};
  }
};
