// A tiny program for the two-process tests of the single-instance check:
// prints "first" and keeps running (printing "restore" for every restore
// request it gets), or prints "second" and ends with code 3 once the first
// has confirmed, or prints "hung" and ends with code 4 when the holder of
// the lock neither confirmed nor let go in time.
//
// Arguments: "refuse" makes a first instance behave as one that is closing:
// it prints "refused", takes no request and ends 0.3 s later. "give-up=MS"
// sets how long a later start waits.
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const bool refuse = args.contains(QStringLiteral("refuse"));
  int giveUpMs = TSingleInstance::kGiveUpMs;
  for (const QString& a : args)
    if (a.startsWith(QStringLiteral("give-up="))) giveUpMs = a.mid(8).toInt();
  const TOtherInstance other = AlreadyRunning(
      [refuse] {
        std::printf(refuse ? "refused\n" : "restore\n");
        std::fflush(stdout);
        if (refuse) QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        return !refuse;
      },
      giveUpMs);
  if (other == TOtherInstance::Restored) {
    std::printf("second\n");
    return 3;
  }
  if (other == TOtherInstance::NotAnswering) {
    std::printf("hung\n");
    return 4;
  }
  std::printf("first\n");
  std::fflush(stdout);
  return app.exec();
}
