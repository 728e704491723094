#pragma once
// One running instance per program file name and user. The first instance
// holds a lock file (flock: the kernel drops it when the process dies, so a
// crash leaves nothing stale) and listens on a local socket; a later start
// finds the lock taken, asks the first instance to come to the front and
// ends only once that instance has confirmed it. A holder that is dying or
// closing never confirms: the later start then waits for the lock to come
// free and runs in its place. One that is closing says so, again and again
// while its close lasts, so the later start waits for it however long a
// person takes to answer what the close asks.
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

enum class TOtherInstance {
  None,         // this object is the first instance from now on
  Restored,     // another instance runs and has confirmed the restore request
  NotAnswering  // another holds the lock but neither confirmed nor let go in time
};

// What the first instance does with a later start's restore request.
enum class TRestoreAnswer {
  Declined,  // not taken: the later start waits for the lock (or gives up)
  Restored,  // it has come to the front and goes on running: the later start ends
  Closing    // it is closing: the later start waits for the lock while it says so
};

class TSingleInstance {
 public:
  // Key: names the program (hex text of its file name).
  explicit TSingleInstance(const QString& Key);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Decidable before any window exists; blocks while another holder of the
  // key neither confirms nor lets go, at most GiveUpMs since it last said
  // it is closing. A failure of the check itself gives None (the program
  // then runs). The first instance's restore requests arrive through the
  // event loop.
  TOtherInstance AlreadyRunning();
  // Called in the GUI thread, once per later start, when it asks for a
  // restore. Only Restored confirms the request; Closing is repeated to the
  // later start every kClosingBeatMs until this process ends. Unset: every
  // request is declined.
  std::function<TRestoreAnswer()> OnRestoreRequest;

  // How long a later start waits for a holder that neither confirms nor
  // ends. Long enough for a slow start or close; a holder that takes longer
  // is taken to hang.
  static constexpr int kGiveUpMs = 20000;
  int GiveUpMs = kGiveUpMs;
  // How often a closing holder says so again; far below any give-up.
  static constexpr int kClosingBeatMs = 250;

  // The key of a program file: its name without folder, UTF-8 bytes as
  // upper-case hex pairs ("A.exe" gives "412E657865").
  static QString KeyForProgram(const QString& FilePath);
  // Per-user folder for the lock and the socket: $VARNOSK_RUNTIME_DIR, else
  // $XDG_RUNTIME_DIR, else /tmp/varnosk-<uid>.
  static QString RuntimeDir();
  // The lock file and the socket of a key in RuntimeDir().
  static QString LockPath(const QString& Key);
  static QString ServerName(const QString& Key);

 private:
  void BecomeFirst(int LockFd);

  QString key_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

// The check for this program file, kept for the life of the process. Not
// None: another instance runs (Restored: it has come to the front). None:
// this process is the first instance and OnRestoreRequest (GUI thread) is
// called whenever a later start asks it to come to the front.
TOtherInstance AlreadyRunning(std::function<TRestoreAnswer()> OnRestoreRequest = {},
                              int GiveUpMs = TSingleInstance::kGiveUpMs);
