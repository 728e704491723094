#pragma once
// A worker stand-in for the service windows: plain records, and the writes
// it was asked for, each of which can be told to fail.
#include <functional>
#include <vector>

#include "app/dialogs/ServiceWorker.h"

class TFakeServiceWorker : public IServiceWorker {
 public:
  TDevInfo Info;
  TModeFlags Mode;
  TDevState State;
  THardInfo Hard;
  bool AcceptInfo = true;
  bool AcceptHard = true;
  std::vector<TDevInfo> InfoWrites;
  std::vector<THardInfo> HardWrites;
  int Starts = 0, Stops = 0;
  // Runs inside WriteHardInfo, as the GUI does while the real one waits.
  std::function<void()> WhileWriting;

  const TDevInfo& DevInfo() override { return Info; }
  const TModeFlags& ModeFlags() override { return Mode; }
  const TDevState& DevState() override { return State; }
  THardInfo& HardInfo() override { return Hard; }
  bool WriteDevInfo(const TDevInfo& DI) override {
    InfoWrites.push_back(DI);
    return AcceptInfo;
  }
  bool WriteHardInfo(const THardInfo& BI) override {
    HardWrites.push_back(BI);
    if (WhileWriting) WhileWriting();
    return AcceptHard;
  }
  void Start() override { ++Starts; }
  void Stop() override { ++Stops; }
};
