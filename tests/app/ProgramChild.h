#pragma once
// The program run as a child process of a test: this test program started
// again with a filter that picks one child role (a test that runs only when
// VARNOSK_TEST_CHILD is set). The role says what it sees as words on its
// standard output.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <cstdio>

inline void Say(const char* Line) {
  std::printf("%s\n", Line);
  std::fflush(stdout);
}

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
