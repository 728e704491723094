#pragma once
// One running instance per program file name and user. The first instance
// holds a lock file (flock: the kernel drops it when the process dies, so a
// crash leaves nothing stale) and listens on a local socket; a later start
// finds the lock taken, asks the first instance to come to the front and
// learns that it is to end.
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

class TSingleInstance {
 public:
  // Key: names the program (hex text of its file name).
  explicit TSingleInstance(const QString& Key);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when another process holds the key; it has been sent a restore
  // request. False: this object is the first instance from now on (also
  // when the check itself fails: the program then runs). Decidable before
  // any window exists; the restore requests arrive through the event loop.
  bool AlreadyRunning();
  // Called in the GUI thread when a later start asks for a restore.
  std::function<void()> OnRestoreRequest;

  // The key of a program file: its name without folder, UTF-8 bytes as
  // upper-case hex pairs ("A.exe" gives "412E657865").
  static QString KeyForProgram(const QString& FilePath);
  // Per-user folder for the lock and the socket: $VARNOSK_RUNTIME_DIR, else
  // $XDG_RUNTIME_DIR, else /tmp/varnosk-<uid>.
  static QString RuntimeDir();

 private:
  QString key_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

// True when another instance of this program file runs; it has been asked
// to come to the front. Otherwise this process becomes the first instance
// for the rest of its life and OnRestoreRequest (GUI thread) is called
// whenever a later start asks it to come to the front.
bool AlreadyRunning(std::function<void()> OnRestoreRequest = {});
