#pragma once
// What the main window's per-poll logic needs of the device worker: its
// records and four of its commands. The program hands it the real worker;
// tests hand it a fake.
#include <cstdint>

#include "worker/DevRecords.h"

class TWorker;

class IWorkerPort {
 public:
  virtual ~IWorkerPort() = default;
  virtual TDevInfo& DevInfo() = 0;
  virtual TDevSetup& DevSetup() = 0;
  virtual TDevState& DevState() = 0;
  virtual THardInfo& HardInfo() = 0;
  virtual TModeFlags& ModeFlags() = 0;
  virtual TDevSetupFlags& DevSetupFlags() = 0;
  virtual uint32_t Firmware() const = 0;
  virtual TIOState IoState() const = 0;
  // Each returns whether the command was queued.
  virtual bool PowerOnOff(bool FOn) = 0;
  virtual bool WriteDevSetup(const TDevSetup& DS) = 0;
  virtual bool ClearAlarms() = 0;
  virtual bool GetLevels() = 0;
};

class TWorkerPort final : public IWorkerPort {
 public:
  explicit TWorkerPort(TWorker& W) : W_(W) {}
  TDevInfo& DevInfo() override;
  TDevSetup& DevSetup() override;
  TDevState& DevState() override;
  THardInfo& HardInfo() override;
  TModeFlags& ModeFlags() override;
  TDevSetupFlags& DevSetupFlags() override;
  uint32_t Firmware() const override;
  TIOState IoState() const override;
  bool PowerOnOff(bool FOn) override;
  bool WriteDevSetup(const TDevSetup& DS) override;
  bool ClearAlarms() override;
  bool GetLevels() override;

 private:
  TWorker& W_;
};
