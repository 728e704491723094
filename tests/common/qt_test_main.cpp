// Test entry: the link and the worker hand calls to the GUI thread through
// the Qt event loop, so every test program runs with an application object.
#include <gtest/gtest.h>

#ifdef VARNOSK_GUI_TESTS
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Runs anywhere: without a display the windows are drawn off screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApp app(argc, argv);
#ifdef VARNOSK_GUI_TESTS
  // As in the program: closing the last window does not quit. Otherwise a
  // test that closes its windows leaves a quit behind that ends the modal
  // loops of the tests after it at once.
  app.setQuitOnLastWindowClosed(false);
#endif
  return RUN_ALL_TESTS();
}
