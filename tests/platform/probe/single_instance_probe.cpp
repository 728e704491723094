// A tiny program for the two-process tests of the single-instance check:
// prints "first" and keeps running (printing "restore" for every restore
// request it gets), or prints "second" and ends with code 3 once the first
// has confirmed, or prints "hung" and ends with code 4 when the holder of
// the lock neither confirmed nor let go in time.
//
// Arguments: "refuse" makes a first instance behave as one that ends
// without taking requests: it prints "refused", declines and ends 0.3 s
// later. "closing" makes it one that is closing: it prints "closing" for
// each request, answers so, and ends when its standard input closes.
// "quit-on-restore": a first instance confirms a request and ends at once.
// "give-up=MS" sets how long a later start waits.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const bool refuse = args.contains(QStringLiteral("refuse"));
  const bool closing = args.contains(QStringLiteral("closing"));
  const bool quitOnRestore = args.contains(QStringLiteral("quit-on-restore"));
  int giveUpMs = TSingleInstance::kGiveUpMs;
  for (const QString& a : args)
    if (a.startsWith(QStringLiteral("give-up="))) giveUpMs = a.mid(8).toInt();
  const TOtherInstance other = AlreadyRunning(
      [=] {
        std::printf(refuse ? "refused\n" : closing ? "closing\n" : "restore\n");
        std::fflush(stdout);
        if (refuse) {
          QTimer::singleShot(300, [] { QCoreApplication::quit(); });
          return TRestoreAnswer::Declined;
        }
        if (closing) return TRestoreAnswer::Closing;
        if (quitOnRestore) QCoreApplication::quit();
        return TRestoreAnswer::Restored;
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
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  if (closing)
    QObject::connect(&input, &QSocketNotifier::activated, [] {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) QCoreApplication::quit();
    });
  else
    input.setEnabled(false);
  return app.exec();
}
