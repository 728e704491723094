#pragma once
// The device worker: the program's only client of the device. A GUI-thread
// timer walks it through the handshake (connect, version, firmware,
// calibration, configuration, setup) and then polls the device state every
// 200 ms. Every answer arrives in the GUI thread, updates the records below,
// moves the polling state and raises one of the events. Any failure sends
// it back to the handshake (or to reconnecting when the link is down) and is
// reported once per episode.
//
// Everything here runs in the GUI thread; the fields need no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/ILink.h"
#include "link/IOCmd.h"
#include "platform/Timer.h"
#include "worker/DevProtocol.h"
#include "worker/DevRecords.h"
#include "worker/WorkerTarget.h"

class TWorker {
 public:
  // Polling does not start until Start. The link must outlive the worker's
  // use of it; answers that arrive after the worker is gone are ignored.
  explicit TWorker(ILink& Link);
  ~TWorker();
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;

  TTimer tmrIO;  // the polling timer

  TBandInfo BandInfo;               // the band table
  TIOState ioState = iosUnconnect;  // state of the polling machine
  TDevInfo DevInfo;                 // configuration as last read or acknowledged
  TModeFlags ModeFlags;             // decoded by the main window
  THardInfo HardInfo;               // calibration data as last read
  TDevSetup DSWrite;                // the setup of the latest WriteDevSetup
  TDevInfo DIWrite;                 // the configuration of the latest WriteDevInfo
  uint32_t Firmware = 0;            // a.b.c as a*65536 + b*256 + c; 0 = not read
  TDevSetup DevSetup;               // setup as last read or acknowledged
  TDevSetupFlags DevSetupFlags;     // decoded by the main window
  TDevState DevState;               // the last polled state

  // Events, raised in the GUI thread. An unassigned function counts as true;
  // a false result makes the step fail.
  std::function<void()> OnError;      // a step failed (once per error episode)
  std::function<bool()> OnRun;        // a state poll succeeded
  std::function<bool()> OnNewLevels;  // the thresholds of GetLevels arrived
  std::function<bool()> OnNewSetup;   // the handshake read the setup
  // The device's firmware version is not supported. Raised from the event
  // loop after the answer call has returned, so a modal box shown here does
  // not hold the command queue. The program shows Text with the caption
  // "Внимание!" and the error icon.
  std::function<void(const std::string& Text)> OnVersionMessage;

  void Start();  // switches polling on
  // Switches polling off. When a polling request is in flight (the timer is
  // off), no later answer switches it on again; otherwise the answer to a
  // command queued earlier does.
  void Stop();
  // Polling off whatever it is doing, until the next Start: no later answer
  // switches it on again. For the program's exit, where an answer that
  // arrives while it closes must start nothing.
  void EndPolling();

  // One tick of the polling timer (public so tests can drive it).
  void tmrIOTimer();

  std::string GetBandCaption_(int Band) const;

  // Queue one request each and return whether it was queued; the device's
  // answer is handled later. Each write stores its record in DSWrite or
  // DIWrite first, also when the queue refuses it; an acknowledgement of a
  // setup or configuration write commits the latest queued call's record,
  // whichever request the device answered.
  bool WriteDevSetup(TDevSetup DS);
  // The setup of the latest queued write whose answer has not come yet, or
  // nullptr. A second writer starts from it, so that it does not undo what
  // the first one changed when its request replaces the queued one.
  const TDevSetup* PendingDevSetup() const { return SetupPending_ ? &SetupInFlight_ : nullptr; }
  bool WriteDevInfo(TDevInfo DI);  // false, not queued, when DI does not fit
  bool GetLevels();
  bool PowerOnOff(bool FOn);
  bool ClearAlarms();
  bool ClearFirmware();
  // Writes the calibration data: calibration mode open, the 14 bytes,
  // calibration mode closed, each waiting for its answer while the GUI runs.
  // True when all three were answered. The first unanswered request ends the
  // sequence: nothing more is sent. Never call it from an answer procedure
  // or an event handler.
  bool WriteHardInfo(THardInfo BI);

  // Where the next connect goes; the default is USB "VARN41" at 19200.
  void SetTarget(const TWorkerTarget& Target);
  const TWorkerTarget& Target() const { return Target_; }

  // The text of the unsupported-version message for a device answering
  // Major.Minor.
  static std::string VersionMessage(uint8_t Major, uint8_t Minor);

 private:
  bool SendReq(uint32_t TOut, TProcAnsfer Ansfer);
  TProcAnsfer Ansfer();
  void DoAnsfer(TIOCmd Cmd);
  bool IsStale(const TIOCmd& Cmd) const;
  bool HandleReply(TIOCmd& Cmd);
  void FailedStep();
  void Succeeded();
  void PostVersionMessage(uint8_t Major, uint8_t Minor);
  bool Connected();

  ILink& Link_;
  TWorkerTarget Target_;
  TIOCmd WorkCmd;
  bool F_ERROR_EVENT = false;  // OnError raised in the current episode
  // Stop came with a request in flight, or EndPolling: answers must not
  // switch the timer on.
  bool F_REQ_TMR_STOP = false;
  // Answer procedures hold a weak copy: an answer that outlives the worker
  // does nothing.
  std::shared_ptr<TWorker*> Self_;
  TDevSetup SetupInFlight_;
  bool SetupPending_ = false;
  uint32_t SetupWriteSeq_ = 0;  // of the latest queued setup write
  TDevInfo InfoQueued_;         // of the latest queued configuration write
};
