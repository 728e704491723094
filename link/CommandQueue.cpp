#include "link/CommandQueue.h"

TCommandQueue::TCommandQueue(ILinkWriter& Writer, IClock& Clock) : writer_(Writer), clock_(Clock) {}
TCommandQueue::~TCommandQueue() { Stop(); }
bool TCommandQueue::SendTurn(TIOCmd&, TProcAnsfer, bool, bool) { return false; }
bool TCommandQueue::SendAndWait(TIOCmd&, bool) { return false; }
void TCommandQueue::ParseRx(const uint8_t*, int) {}
void TCommandQueue::ProcessTurn() {}
void TCommandQueue::Start() {}
void TCommandQueue::Stop(int) {}
int TCommandQueue::Count() const { return 0; }
int TCommandQueue::MaxRepeat() const { return 1; }
int TCommandQueue::CRepeat() const { return 0; }
bool TCommandQueue::SendRaw(const uint8_t*, int) { return false; }
void TCommandQueue::SwitchToRAWMode(TProcRAW) {}
void TCommandQueue::SwitchToCmdMode() {}
