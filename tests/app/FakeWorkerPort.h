#pragma once
// A worker stand-in for the main window's logic: plain records, and the
// commands it was asked for, each of which can be told to be refused.
#include <string>
#include <vector>

#include "app/WorkerPort.h"

class TFakeWorkerPort : public IWorkerPort {
 public:
  TDevInfo Info;
  TDevSetup Setup;
  TDevState State;
  THardInfo Hard;
  TModeFlags Mode;
  TDevSetupFlags SetupFlags;
  uint32_t Fw = 0x070C01;
  TIOState Io = iosRun;

  bool AcceptPower = true, AcceptWrite = true, AcceptClear = true, AcceptLevels = true;
  std::vector<std::string> Calls;  // "power 1", "write", "clear", "levels"
  std::vector<TDevSetup> Written;

  // n channels, channel i of band Bands[i] (or i).
  void SetChannels(int n, std::vector<int> Bands = {}) {
    Info.Chanels.Size = uint8_t(n);
    for (int i = 0; i < n && i < kMaxChanels; ++i)
      Info.Chanels.Ch[i].BandId = uint8_t(Bands.empty() ? i : Bands[i]);
  }

  TDevInfo& DevInfo() override { return Info; }
  TDevSetup& DevSetup() override { return Setup; }
  TDevState& DevState() override { return State; }
  THardInfo& HardInfo() override { return Hard; }
  TModeFlags& ModeFlags() override { return Mode; }
  TDevSetupFlags& DevSetupFlags() override { return SetupFlags; }
  uint32_t Firmware() const override { return Fw; }
  TIOState IoState() const override { return Io; }
  bool PowerOnOff(bool FOn) override {
    Calls.push_back(std::string("power ") + (FOn ? "1" : "0"));
    return AcceptPower;
  }
  bool WriteDevSetup(const TDevSetup& DS) override {
    Calls.push_back("write");
    if (AcceptWrite) Written.push_back(DS);
    return AcceptWrite;
  }
  bool ClearAlarms() override {
    Calls.push_back("clear");
    return AcceptClear;
  }
  bool GetLevels() override {
    Calls.push_back("levels");
    return AcceptLevels;
  }
};
