#pragma once
// The one queue of commands to the device: at most 32 entries, written one
// at a time by the queue thread, each waiting for its reply against a
// deadline and written again up to its transmission count; the completed
// command goes to its answer procedure in the GUI thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "link/IOCmd.h"
#include "link/ReplyParser.h"
#include "platform/Clock.h"
#include "platform/GuiThread.h"

// The current transport as the queue sees it.
class ILinkWriter {
 public:
  virtual ~ILinkWriter() = default;
  virtual bool Connected() = 0;
  // True when all Count bytes went out.
  virtual bool WriteFrame(const uint8_t* Buf, int Count) = 0;
};

using TProcRAW = std::function<void(const uint8_t* Buff, int Sz)>;
using TProcDefCallBack = std::function<void(TIOCmd& Cmd)>;

class TCommandQueue {
 public:
  static constexpr int kTurnSize = 32;
  static constexpr uint32_t kDefaultTOut = 500;

  explicit TCommandQueue(ILinkWriter& Writer, IClock& Clock = TSteadyClock::Instance());
  ~TCommandQueue();  // Stop()s
  TCommandQueue(const TCommandQueue&) = delete;
  TCommandQueue& operator=(const TCommandQueue&) = delete;

  // Queues Cmd with its answer procedure and returns at once. TOut 0 becomes
  // 500 in the caller's record. With RemoveDublicate, an entry behind the
  // head with the same NDev and Cmd is replaced instead (its answer is never
  // given). AnyReply: any valid reply frame completes it (commands typed by
  // hand); otherwise only a reply whose NDev and Cmd equal the request's.
  // False when the queue is full or stopped. A command whose Size or
  // szWaitData is out of range is queued but answered with Result False,
  // never written.
  bool SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate, bool AnyReply = false);
  // GUI thread: queues Cmd and runs the GUI until it completes; Cmd receives
  // the completed command. Returns its Result. False at once when called
  // from inside an answer procedure or when the queue refuses it; False
  // when the queue stops before the command completes.
  bool SendAndWait(TIOCmd& Cmd, bool AnyReply = false);
  // GUI thread: one received chunk (<= 2048 bytes). A reply it completes
  // is answered in the GUI thread once the event being handled (the read)
  // is over.
  void ParseRx(const uint8_t* Buff, int Sz);
  // One step of the queue machine. The queue thread runs it whenever one is
  // due (a command queued, a deadline passed, a reply the GUI thread was not
  // asked to finish); tests call it directly.
  void ProcessTurn();
  void Start();  // starts the queue thread
  // Gives queued commands up to GraceMs to complete, then ends the thread;
  // no answer call is made afterwards and nothing more is queued. Call it
  // from the GUI thread (it keeps the GUI running while it waits).
  void Stop(int GraceMs = 2000);
  int Count() const;
  int NThread() const { return nThread_; }
  int MaxRepeat() const;  // MAX_REPEAT: transmissions allowed for the head
  // Steps the queue thread has run so far (it runs one only when one is due).
  uint64_t ThreadSteps() const { return threadSteps_; }
  int CRepeat() const;

  // Raw mode (bytes without framing).
  bool SendRaw(const uint8_t* Buff, int Sz);
  void SwitchToRAWMode(TProcRAW Proc);
  void SwitchToCmdMode();
  std::atomic<bool> FDisParsing{false};
  // Called (GUI thread, inside the receive path) for every valid reply
  // frame; must neither queue a command nor wait for the queue.
  TProcDefCallBack ProcDefCallBack;

  // Hooks for the data-exchange window; all optional. IsVisible is asked
  // from both threads (keep it a cheap flag read): while it is true, writes
  // and label updates go through the GUI thread and the monitor hooks run.
  std::function<bool()> IsVisible;
  std::function<void(int)> ShowTurnCount;  // GUI thread
  std::function<void(int)> ShowNThread;    // GUI thread
  // Binary exchange log records; LogCmdQueued runs in the caller's thread,
  // LogCmdDone in the thread that completes the command.
  std::function<void(const TIOCmd&)> LogCmdQueued, LogCmdDone;
  // Monitor lines (GUI thread, only while visible): a request frame about to
  // be written with its command, a received chunk, a valid received frame.
  std::function<void(const uint8_t*, int)> OnOutData;
  std::function<void(const TIOCmd&)> OnOutCmd;
  std::function<void(const uint8_t*, int)> OnInData;
  std::function<void(const TIOCmd&)> OnInCmd;

 private:
  struct TEntry {
    TIOCmd Cmd;
    TProcAnsfer ProcAnsfer;
    bool AnyReply = false;
    bool Held = false;  // a SendAndWait waits on it: never replaced
  };

  bool Visible() const;
  // SendTurn's body; Held marks an entry a SendAndWait waits on.
  bool Enqueue(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate, bool AnyReply, bool Held);
  bool SendCmd(const TIOCmd& Cmd);
  void CompleteHead(TIOCmd Head, TProcAnsfer Proc);
  // GUI thread, after the read that completed a reply: completes the head
  // with it and gives the answer, when it is the head's reply.
  void FinishReply();
  void PostFinishReply();  // asks the GUI thread for FinishReply, once
  // The head waits and its reply is in, in time.
  bool ReplyInLocked() const;
  void DeleteFirstCmd();
  void ShowCount();
  void ThreadLoop();
  // Under the lock: whether a step would do something now; if not, how long
  // the thread may sleep (0: until woken).
  bool StepDueLocked(uint64_t* SleepMs) const;

  ILinkWriter& writer_;
  IClock& clock_;  // also the thread's timed sleeps, which follow its time
  TGuiInvoker invoker_;
  std::atomic<bool> finishPosted_{false};  // a FinishReply is on its way
  std::atomic<bool> countPosted_{false};   // a count label is on its way

  mutable std::mutex mu_;  // the queue lock
  std::array<TEntry, kTurnSize> turn_{};
  int count_ = 0;
  int cRepeat_ = 0;
  uint64_t tTout_ = 0;
  bool wait_ = false;
  bool turnBusy_ = false;
  int maxRepeat_ = 1;  // MAX_REPEAT
  TReplyParser parser_;

  std::atomic<bool> rawData_{false};
  TProcRAW procRAW_;
  int nThread_ = 0;
  int answerDepth_ = 0;  // GUI thread: answer procedures running now
  int tag_ = 0;          // the window's Tag; its low byte goes to Block

  std::thread thread_;
  // The queue thread sleeps on it; queuing, the end of a step or answer run
  // by another thread, a reply left to it and Stop
  // wake it.
  std::condition_variable wake_;
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> threadSteps_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
};
