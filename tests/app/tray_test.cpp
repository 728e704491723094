// The tray icon's clicks, and "Скрыть" / "Запускать скрытым" on desktops
// with and without a system tray.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "app/SetupFile.h"
#include "tests/app/MainWindowFixture.h"

TEST(Tray, ASingleOrDoubleClickRestoresTheHiddenWindow) {
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    bool restores;
  };
  for (Case c :
       {Case{QSystemTrayIcon::Trigger, true}, Case{QSystemTrayIcon::DoubleClick, true},
        Case{QSystemTrayIcon::Context, false}, Case{QSystemTrayIcon::MiddleClick, false}}) {
    SCOPED_TRACE(int(c.reason));
    TWindowRig rig;
    TfrmVarnosk& w = *rig.Window;
    w.show();
    w.setGeometry(60, 70, 520, 410);
    GuiThread::ProcessMessages();
    w.lbHideClick();
    ASSERT_FALSE(w.isVisible());
    emit w.Tray()->activated(c.reason);
    GuiThread::ProcessMessages();
    EXPECT_EQ(w.isVisible(), c.restores);
    if (c.restores) {
      EXPECT_EQ(w.size(), QSize(520, 410));
    }
  }
}

TEST(Tray, HideMinimisesWithoutATrayAndStoresTheBoundsEitherWay) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "no tray");
    TWindowRig rig;
    TfrmVarnosk::TrayAvailable = [tray] { return tray; };
    TfrmVarnosk& w = *rig.Window;
    w.show();
    // Moved and resized by the user, whether or not the window has looked at
    // its frame yet: the frame is what is kept.
    w.setGeometry(60, 70, 520, 410);
    GuiThread::ProcessMessages();
    const QRect frame = w.frameGeometry();
    w.lbHideClick();
    GuiThread::ProcessMessages();
    EXPECT_EQ(w.isVisible(), !tray);
    EXPECT_EQ(w.isMinimized(), !tray);
    EXPECT_EQ(QRect(rig.Setup.Left, rig.Setup.Top, rig.Setup.Width, rig.Setup.Height), frame);
    EXPECT_EQ(rig.Setup.WindowState, 0);
    // "Показать" (or a second start) brings it back in both cases.
    w.mnuTrayShowClick();
    GuiThread::ProcessMessages();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.frameGeometry(), frame);
    EXPECT_EQ(w.size(), QSize(520, 410));
  }
}

TEST(Tray, StartHiddenWithoutATrayLeavesTheWindowMinimised) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "no tray");
    TWindowRig rig([](TWindowRig& r) {
      TAppSetup s = DefaultAppSetup({}, 795, 581);
      s.StartHide = true;
      ASSERT_TRUE(SaveAppSetup(r.SetupPath(), s));
    });
    TfrmVarnosk::TrayAvailable = [tray] { return tray; };
    TfrmVarnosk& w = *rig.Window;
    w.show();
    ASSERT_TRUE(WaitUntil([&] { return w.StartDone(); }, 10000));
    GuiThread::ProcessMessages();
    EXPECT_EQ(w.isVisible(), !tray);
    EXPECT_EQ(w.isMinimized(), !tray);
  }
}
