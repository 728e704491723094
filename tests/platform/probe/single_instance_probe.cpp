// A tiny program for the two-process tests of the single-instance check:
// prints "first" and keeps running (printing "restore" for every restore
// request it gets), or prints "second" and ends with code 3.
#include <QCoreApplication>
#include <cstdio>

#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool second = AlreadyRunning([] {
    std::printf("restore\n");
    std::fflush(stdout);
  });
  if (second) {
    std::printf("second\n");
    return 3;
  }
  std::printf("first\n");
  std::fflush(stdout);
  return app.exec();
}
