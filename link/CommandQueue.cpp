#include "link/CommandQueue.h"

#include <pthread.h>

#include <QtGlobal>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "link/FrameFormat.h"

namespace {
bool CmdInRange(const TIOCmd& Cmd) {
  return Cmd.Size >= 0 && Cmd.Size <= 255 && Cmd.szWaitData >= 0 &&
         Cmd.szWaitData <= static_cast<int32_t>(sizeof(TData));
}

uint64_t RealNowMs() { return TSteadyClock::Instance().NowMs(); }

// Longest single sleep of a wait that also has other ways to end (a stop):
// bounds the damage of a missed wake.
constexpr uint64_t kMaxSleepMs = 50;
}  // namespace

TCommandQueue::TCommandQueue(ILinkWriter& Writer, IClock& Clock) : writer_(Writer), clock_(Clock) {}

TCommandQueue::~TCommandQueue() { Stop(); }

bool TCommandQueue::Visible() const { return IsVisible && IsVisible(); }

int TCommandQueue::Count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return count_;
}

int TCommandQueue::MaxRepeat() const {
  std::lock_guard<std::mutex> lk(mu_);
  return maxRepeat_;
}

int TCommandQueue::CRepeat() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cRepeat_;
}

bool TCommandQueue::SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate,
                             bool AnyReply) {
  return Enqueue(Cmd, std::move(ProcAnsfer), RemoveDublicate, AnyReply, false);
}

bool TCommandQueue::Enqueue(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate,
                            bool AnyReply, bool Held) {
  // The log shows the command as the caller gave it, whatever happens next.
  if (LogCmdQueued) LogCmdQueued(Cmd);
  if (Cmd.TOut == 0) Cmd.TOut = kDefaultTOut;
  if (stopping_) return false;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    int at = -1;
    if (RemoveDublicate && count_ > 1) {
      // The head is never replaced: it may be on the wire already.
      for (int i = 1; i < count_; ++i) {
        const TEntry& e = turn_[i];
        if (!e.Held && e.Cmd.NDev == Cmd.NDev && e.Cmd.Cmd == Cmd.Cmd) {
          at = i;
          break;
        }
      }
    }
    if (at < 0 && count_ < kTurnSize) at = count_++;
    if (at >= 0) {
      TEntry& e = turn_[at];
      e.Cmd = Cmd;
      e.ProcAnsfer = std::move(ProcAnsfer);
      e.AnyReply = AnyReply;
      e.Held = Held;
      queued = true;
    }
  }
  if (queued) wake_.notify_all();
  return queued;
}

namespace {
struct TWaitHolder {
  std::mutex Mu;
  std::condition_variable Done;  // for a caller outside the GUI thread
  bool FAnsfer = false;
  TIOCmd fCmd{};
};
}  // namespace

bool TCommandQueue::SendAndWait(TIOCmd& Cmd, bool AnyReply) {
  if (Cmd.TOut == 0) Cmd.TOut = kDefaultTOut;
  if (!Cmd.Ansf) return SendTurn(Cmd, nullptr, true, AnyReply);
  // Inside an answer procedure the queue thread waits for us: our own
  // answer could never come.
  if (answerDepth_ > 0 || stopping_) {
    Cmd.Result = false;
    return false;
  }
  const bool gui = GuiThread::IsGuiThread();
  ++nThread_;
  if (gui && Visible() && ShowNThread) ShowNThread(nThread_);

  // The answer is set in the GUI thread, where this wait also runs; the
  // holder is shared so that an answer after a stopped queue lands safely.
  auto holder = std::make_shared<TWaitHolder>();
  TProcAnsfer setAnsfer = [holder](TIOCmd Answer) {
    {
      std::lock_guard<std::mutex> lk(holder->Mu);
      holder->fCmd = Answer;
      holder->FAnsfer = true;
    }
    holder->Done.notify_all();
  };
  bool result = false;
  if (Enqueue(Cmd, std::move(setAnsfer), false, AnyReply, true)) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lk(holder->Mu);
        if (holder->FAnsfer) {
          Cmd = holder->fCmd;
          result = Cmd.Result;
          break;
        }
      }
      // The command always completes (reply, time-out after its repeats,
      // link down); only a stopped queue drops it unanswered. Giving up
      // earlier would tell the caller it failed while it may still go out.
      if (stopped_) {
        Cmd.Result = false;
        break;
      }
      // The answer comes as a call handed to the GUI thread, which wakes
      // the event loop; the GUI goes on meanwhile (nested calls included).
      const int sleepMs = static_cast<int>(kMaxSleepMs);
      if (gui) {
        GuiThread::WaitForEvents(sleepMs);
      } else {
        std::unique_lock<std::mutex> lk(holder->Mu);
        holder->Done.wait_for(lk, std::chrono::milliseconds(sleepMs),
                              [&] { return holder->FAnsfer; });
      }
    }
  } else {
    Cmd.Result = false;
  }
  --nThread_;
  if (gui && Visible() && ShowNThread) ShowNThread(nThread_);
  return result;
}

void TCommandQueue::ParseRx(const uint8_t* Buff, int Sz) {
  if (Buff == nullptr || Sz <= 0) return;
  const bool visible = Visible();
  if (visible && OnInData) OnInData(Buff, Sz);
  if (rawData_ && procRAW_) procRAW_(Buff, Sz);
  if (FDisParsing) return;
  const uint64_t now = clock_.NowMs();
  const bool perFrame = ProcDefCallBack || (visible && OnInCmd);
  std::unique_lock<std::mutex> lk(mu_);
  bool replied = false;
  int pos = 0;
  while (pos < Sz) {
    TReplyParser::TEvent ev;
    pos += parser_.Feed(Buff + pos, Sz - pos, now, &ev);
    if (ev == TReplyParser::TEvent::RawReply) {
      replied = true;
      break;
    }
    if (ev == TReplyParser::TEvent::Frame && parser_.FrameAccepted) replied = true;
    if (ev == TReplyParser::TEvent::Frame && perFrame) {
      TIOCmd frame = parser_.FrameAccepted ? parser_.RXCmd : parser_.LastFrame;
      // The callbacks run without the lock: they may look at the queue.
      lk.unlock();
      if (ProcDefCallBack) ProcDefCallBack(frame);
      if (visible && OnInCmd) OnInCmd(frame);
      lk.lock();
    }
  }
  lk.unlock();
  if (!replied) return;
  PostFinishReply();
}

void TCommandQueue::PostFinishReply() {
  // The reply is finished in the GUI thread, right after the read that
  // brought it is over (an answer that opens a modal window then runs no
  // read inside another), instead of waking the queue thread to hand it
  // back. A queue that is shut down leaves it to its thread.
  if (!finishPosted_.exchange(true) && !invoker_.Post([this] { FinishReply(); })) {
    finishPosted_ = false;
    wake_.notify_all();
  }
}

void TCommandQueue::FinishReply() {
  finishPosted_ = false;
  TIOCmd head;
  TProcAnsfer proc;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Taken already (by the queue thread at the deadline), an answer still
    // running, or not the head's reply (not waiting, or too late): the queue
    // thread's steps decide.
    if (turnBusy_ || stopped_ || !ReplyInLocked()) return;
    TEntry& e = turn_[0];
    e.Cmd = parser_.RXCmd;
    e.Cmd.Result = true;
    parser_.FNewRx = false;
    wait_ = false;
    head = e.Cmd;
    proc = std::move(e.ProcAnsfer);
    turnBusy_ = true;  // the queue thread keeps off the head until it is gone
  }
  CompleteHead(head, std::move(proc));
  bool due;
  {
    std::lock_guard<std::mutex> lk(mu_);
    turnBusy_ = false;
    due = count_ > 0;
  }
  // The queue thread sleeps until its deadline: wake it only for a command
  // that is now due.
  if (due) wake_.notify_all();
}

bool TCommandQueue::SendCmd(const TIOCmd& Cmd) {
  // Refused: the frame carries one length byte, and a raw reply must fit Data.
  if (!CmdInRange(Cmd)) return false;
  if (!writer_.Connected()) return false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    maxRepeat_ = Cmd.MaxRepeat == 0 ? 1 : Cmd.MaxRepeat;
  }
  uint8_t frame[kMaxFrame];
  const int n = BuildRequestFrame(Cmd, frame);
  if (n == 0) return false;
  if (GuiThread::IsGuiThread() && Visible()) {
    if (OnOutData) OnOutData(frame, n);
    if (OnOutCmd) OnOutCmd(Cmd);
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    parser_.Reset(Cmd.szWaitData);
  }
  return writer_.WriteFrame(frame, n);
}

void TCommandQueue::ShowCount() {
  if (!ShowTurnCount) return;
  if (GuiThread::IsGuiThread()) {
    ShowTurnCount(Count());
    return;
  }
  // A label: handed over without waiting, and once while one is on its way
  // (it shows the count when it runs).
  if (countPosted_.exchange(true)) return;
  if (!invoker_.Post([this] {
        countPosted_ = false;
        ShowTurnCount(Count());
      }))
    countPosted_ = false;
}

void TCommandQueue::DeleteFirstCmd() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    cRepeat_ = 0;
    wait_ = false;
    if (count_ == 0) return;
    for (int i = 0; i + 1 < count_; ++i) turn_[i] = std::move(turn_[i + 1]);
    turn_[--count_] = TEntry{};
  }
  if (Visible()) ShowCount();
}

void TCommandQueue::CompleteHead(TIOCmd Head, TProcAnsfer Proc) {
  Head.Block = static_cast<uint8_t>(tag_ & 0xFF);
  if (!quit_) {
    if (LogCmdDone) LogCmdDone(Head);
    if (Proc) {
      // The call owns its copies: an answer that stops the queue releases
      // this thread, which then leaves this frame while the call still runs.
      invoker_.Invoke([this, Head, Proc] {
        ++answerDepth_;
        // A failing answer procedure must not take the queue down with it.
        try {
          Proc(Head);
        } catch (const std::exception& e) {
          qWarning("answer procedure failed: %s", e.what());
        } catch (...) {
          qWarning("answer procedure failed");
        }
        --answerDepth_;
      });
    }
  }
  DeleteFirstCmd();
}

void TCommandQueue::ProcessTurn() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (count_ == 0 || turnBusy_ || stopped_) return;
    turnBusy_ = true;
  }
  struct TBusyReset {
    TCommandQueue* q;
    ~TBusyReset() {
      bool replyIn;
      {
        std::lock_guard<std::mutex> lk(q->mu_);
        q->turnBusy_ = false;
        replyIn = q->ReplyInLocked();
      }
      q->wake_.notify_all();  // a step run by another thread is over
      // A reply that came during the step (before its write returned, say)
      // found the head busy: the GUI thread is asked again to finish it.
      if (replyIn) q->PostFinishReply();
    }
  } busyReset{this};

  if (Visible()) ShowCount();

  enum class TNext { Nothing, Complete, Write } next = TNext::Nothing;
  TIOCmd head;
  TProcAnsfer proc;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (count_ == 0) return;
    TEntry& e = turn_[0];
    if (wait_) {
      // A reply counts by the time it completed, not by when this step ran.
      if (parser_.FNewRx && parser_.RxDoneMs <= tTout_) {
        e.Cmd = parser_.RXCmd;
        e.Cmd.Result = true;
        parser_.FNewRx = false;
        wait_ = false;
        next = TNext::Complete;
      } else if (clock_.NowMs() > tTout_) {
        ++cRepeat_;
        wait_ = false;
        if (cRepeat_ >= maxRepeat_) {
          e.Cmd.Result = false;
          next = TNext::Complete;
        }
      }
    } else {
      // Preload: the reply keeps the request's fields the frame lacks.
      parser_.Preload(e.Cmd, e.AnyReply);
      next = TNext::Write;
    }
    head = e.Cmd;
    if (next == TNext::Complete) proc = std::move(e.ProcAnsfer);
  }

  if (next == TNext::Write) {
    bool ok = false;
    if (Visible()) {
      invoker_.Invoke([this, &ok, &head] { ok = SendCmd(head); });
    } else {
      ok = SendCmd(head);
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      turn_[0].Cmd.Result = ok;
      if (ok && head.Ansf) {
        // The deadline starts once the write has returned.
        tTout_ = clock_.NowMs() + head.TOut;
        wait_ = true;
      } else {
        head.Result = ok;
        if (!ok) proc = std::move(turn_[0].ProcAnsfer);
      }
    }
    if (ok && head.Ansf) return;
    if (ok) {
      DeleteFirstCmd();  // no reply expected: done without an answer
    } else {
      CompleteHead(head, std::move(proc));  // not written: no further transmission
    }
    return;
  }
  if (next == TNext::Complete) CompleteHead(head, std::move(proc));
}

bool TCommandQueue::ReplyInLocked() const {
  return count_ > 0 && wait_ && parser_.FNewRx && parser_.RxDoneMs <= tTout_;
}

bool TCommandQueue::StepDueLocked(uint64_t* SleepMs) const {
  *SleepMs = 0;  // 0: until woken
  if (count_ == 0) return false;
  // Another thread runs a step or an answer: its end wakes us.
  if (turnBusy_) return false;
  if (!wait_) return true;  // the head is to be written
  // The same tests the step makes: a reply it will take, or the deadline.
  // The GUI thread finishes a reply itself once asked to; one it was not
  // asked to, or has not taken by the deadline, is taken here.
  if (parser_.FNewRx && parser_.RxDoneMs <= tTout_ && !finishPosted_) return true;
  const uint64_t now = clock_.NowMs();
  if (now > tTout_) return true;
  // Until the first millisecond past the deadline, and no longer.
  *SleepMs = tTout_ - now + 1;
  return false;
}

void TCommandQueue::ThreadLoop() {
  while (!quit_) {
    {
      // Sleeps until a command is queued, a reply completes, the head's
      // deadline passes or the queue stops; each wake-up that finds a step
      // due runs it at once.
      std::unique_lock<std::mutex> lk(mu_);
      for (;;) {
        if (quit_) break;
        uint64_t sleepMs = 0;
        if (StepDueLocked(&sleepMs)) break;
        if (sleepMs == 0)
          wake_.wait(lk);
        else
          clock_.WaitFor(wake_, lk, sleepMs);  // the deadline is on that clock
      }
    }
    if (quit_) break;
    ++threadSteps_;
    ProcessTurn();
  }
}

void TCommandQueue::Start() {
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "varnosk-queue");  // for top, perf and the benchmarks
    ThreadLoop();
  });
}

void TCommandQueue::Stop(int GraceMs) {
  if (stopping_.exchange(true)) {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return;
  }
  if (thread_.joinable()) {
    // Queued commands get their chance; the GUI keeps running meanwhile so
    // their writes and answer calls can be handed over.
    // Called from inside an answer procedure, the thread waits for us: no
    // grace can help then.
    const bool gui = GuiThread::IsGuiThread();
    const bool insideAnswer = gui && answerDepth_ > 0;
    const uint64_t deadline = RealNowMs() + static_cast<uint64_t>(GraceMs > 0 ? GraceMs : 0);
    while (!insideAnswer && Count() > 0 && RealNowMs() < deadline) {
      if (gui)
        GuiThread::WaitForEvents(5);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  // Releases a hand-over the thread may be waiting on, without running it.
  invoker_.Shutdown();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(mu_);
  stopped_ = true;
  for (int i = 0; i < count_; ++i) turn_[i] = TEntry{};
  count_ = 0;
  wait_ = false;
}

bool TCommandQueue::SendRaw(const uint8_t* Buff, int Sz) {
  if (Buff == nullptr || Sz < 0) return false;
  if (GuiThread::IsGuiThread() && Visible() && OnOutData) OnOutData(Buff, Sz);
  return writer_.WriteFrame(Buff, Sz);
}

void TCommandQueue::SwitchToRAWMode(TProcRAW Proc) {
  procRAW_ = std::move(Proc);
  rawData_ = true;
}

void TCommandQueue::SwitchToCmdMode() { rawData_ = false; }
