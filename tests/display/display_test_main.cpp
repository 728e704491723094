// Test entry of the tests that look at a real X display: an Xvfb of our own
// for the run, Qt on its xcb platform, so what they read back is what the X
// server shows. Listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "tests/common/ChildProcess.h"

// What libdbus, loaded by the X platform, keeps until the process ends is
// no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TChild xvfb;  // outlives the application object
  if (GTEST_FLAG_GET(list_tests)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    const std::string display = StartVirtualDisplay(xvfb);
    if (display.empty()) {
      std::fprintf(stderr, "Xvfb did not start (scripts/setup.sh installs it)\n");
      return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // as in the program
  return RUN_ALL_TESTS();
}
