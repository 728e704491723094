/*
 * Each member forwards to the wrapped worker's field or command of the same name. Records come
 * back as references, so edits through the port change the worker's own data. The port holds only
 * a reference, so the worker must outlive it.
 */
#include "app/WorkerPort.h"

#include "worker/DevWorker.h"

TDevInfo& TWorkerPort::DevInfo() { return W_.DevInfo; }
TDevSetup& TWorkerPort::DevSetup() { return W_.DevSetup; }
TDevState& TWorkerPort::DevState() { return W_.DevState; }
THardInfo& TWorkerPort::HardInfo() { return W_.HardInfo; }
TModeFlags& TWorkerPort::ModeFlags() { return W_.ModeFlags; }
TDevSetupFlags& TWorkerPort::DevSetupFlags() { return W_.DevSetupFlags; }
uint32_t TWorkerPort::Firmware() const { return W_.Firmware; }
TIOState TWorkerPort::IoState() const { return W_.ioState; }
bool TWorkerPort::PowerOnOff(bool FOn) { return W_.PowerOnOff(FOn); }
bool TWorkerPort::WriteDevSetup(const TDevSetup& DS) { return W_.WriteDevSetup(DS); }
bool TWorkerPort::ClearAlarms() { return W_.ClearAlarms(); }
bool TWorkerPort::GetLevels() { return W_.GetLevels(); }
