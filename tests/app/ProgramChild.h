#pragma once
// The program run as a child process of a test: this test program started
// again with a filter that picks one child role (a test that runs only when
// VARNOSK_TEST_CHILD is set). The role says what it sees as words on its
// standard output.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/Program.h"

inline void Say(const char* Line) {
  std::printf("%s\n", Line);
  std::fflush(stdout);
}

// The program in a child role: runs it with Options, then says "EXIT"
// with its result.
inline void RunAndSayExit(const TProgramOptions& Options) {
  const int rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()), Options);
  std::printf("EXIT %d\n", rc);
  std::fflush(stdout);
}

// The program's environment: its device Target as VARNOSK_TARGET names it,
// its settings in SetupDir, its runtime and configuration folders in
// OtherDir, offscreen.
inline QProcessEnvironment ProgramEnv(const QString& Target, const QString& SetupDir,
                                      const QString& OtherDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNOSK_TARGET", Target);
  env.insert("VARNOSK_SETUP_DIR", SetupDir);
  env.insert("VARNOSK_RUNTIME_DIR", OtherDir + "/run");
  env.insert("XDG_CONFIG_HOME", OtherDir + "/config");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

// A person who turned to something else while the program's box waits: the
// first box that opens is minimised, and said as Word (or "OTHERBOX" when
// it does not say Text); once it is back in front, "FRONT" is said and it
// is answered.
class TMinimisedBox : public QTimer {
 public:
  TMinimisedBox(const QString& Text, const char* Word, QObject* Parent = nullptr)
      : QTimer(Parent) {
    connect(this, &QTimer::timeout, this, [this, Text, Word] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (step_ == 0) {
        step_ = 1;
        Say(box->text() == Text ? Word : "OTHERBOX");
        box->setWindowState(box->windowState() | Qt::WindowMinimized);
      } else if (step_ == 1 && !box->isMinimized()) {
        step_ = 2;
        Say("FRONT");
        box->button(QMessageBox::Ok)->click();
      }
    });
    start(10);
  }

 private:
  int step_ = 0;
};

class TProgramChild {
 public:
  TProgramChild(const QProcessEnvironment& Env, const QString& Role) {
    QProcessEnvironment env = Env;
    env.insert("VARNOSK_TEST_CHILD", "1");
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::SeparateChannels);
    p_.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + Role});
  }
  ~TProgramChild() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  TProgramChild(const TProgramChild&) = delete;
  TProgramChild& operator=(const TProgramChild&) = delete;

  // Until the child has said Word (true), or has ended or TimeoutMs passed
  // without it.
  bool WaitFor(const QByteArray& Word, int TimeoutMs) {
    QDeadlineTimer t(TimeoutMs);
    while (!out_.contains(Word)) {
      if (t.hasExpired()) return false;
      p_.waitForReadyRead(50);
      out_ += p_.readAllStandardOutput();
      if (p_.state() == QProcess::NotRunning) {
        out_ += p_.readAllStandardOutput();
        return out_.contains(Word);
      }
    }
    return true;
  }
  // Until the child has ended; true when it ended normally with code 0.
  bool Finish(int TimeoutMs) {
    bool done = p_.waitForFinished(TimeoutMs);
    out_ += p_.readAllStandardOutput();
    return done && p_.exitStatus() == QProcess::NormalExit && p_.exitCode() == 0;
  }
  void Kill() {
    p_.kill();
    p_.waitForFinished(5000);
  }
  bool Running() const { return p_.state() != QProcess::NotRunning; }
  qint64 Pid() const { return p_.processId(); }
  const QByteArray& Out() const { return out_; }
  QByteArray Err() { return p_.readAllStandardError(); }

 private:
  QProcess p_;
  QByteArray out_;
};
