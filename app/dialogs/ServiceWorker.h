#pragma once
// What the band and calibration windows need of the device worker: the
// records they read, the two writes and the polling switch. The program
// hands them the real worker; tests may hand them a stand-in.
#include "worker/DevRecords.h"

class TWorker;

class IServiceWorker {
 public:
  virtual ~IServiceWorker() = default;
  virtual const TDevInfo& DevInfo() = 0;
  virtual const TModeFlags& ModeFlags() = 0;
  virtual const TDevState& DevState() = 0;
  virtual THardInfo& HardInfo() = 0;
  // Queues the configuration; true when queued.
  virtual bool WriteDevInfo(const TDevInfo& DI) = 0;
  // Writes the calibration and waits, the GUI running; true when the device
  // took it.
  virtual bool WriteHardInfo(const THardInfo& BI) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class TServiceWorker final : public IServiceWorker {
 public:
  explicit TServiceWorker(TWorker& W) : W_(W) {}
  const TDevInfo& DevInfo() override;
  const TModeFlags& ModeFlags() override;
  const TDevState& DevState() override;
  THardInfo& HardInfo() override;
  bool WriteDevInfo(const TDevInfo& DI) override;
  bool WriteHardInfo(const THardInfo& BI) override;
  void Start() override;
  void Stop() override;

 private:
  TWorker& W_;
};
