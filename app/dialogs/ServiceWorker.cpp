/*
 * Forwards each IServiceWorker call to the wrapped TWorker: records come back as references to the
 * worker's own members, and the writes, Start and Stop go straight to it.
 */
#include "app/dialogs/ServiceWorker.h"

#include "worker/DevWorker.h"

const TDevInfo& TServiceWorker::DevInfo() { return W_.DevInfo; }
const TModeFlags& TServiceWorker::ModeFlags() { return W_.ModeFlags; }
const TDevState& TServiceWorker::DevState() { return W_.DevState; }
THardInfo& TServiceWorker::HardInfo() { return W_.HardInfo; }
bool TServiceWorker::WriteDevInfo(const TDevInfo& DI) { return W_.WriteDevInfo(DI); }
bool TServiceWorker::WriteHardInfo(const THardInfo& BI) { return W_.WriteHardInfo(BI); }
void TServiceWorker::Start() { W_.Start(); }
void TServiceWorker::Stop() { W_.Stop(); }
