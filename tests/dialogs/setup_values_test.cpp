// What the settings window decides without a screen.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/EventLog.h"
#include "app/dialogs/SetupValues.h"

TEST(SetupValues, CaptionShowsTheFirmwareOnceKnown) {
  struct {
    uint32_t Firmware;
    const char* Want;
  } cases[] = {
      {0, "Настройка"},
      {0x070C01, "Настройка [Dev v.7.12.1]"},
      {0x0A0000, "Настройка [Dev v.10.0.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetupCaption(c.Firmware), QString::fromUtf8(c.Want));
}

TEST(SetupValues, WriteStartsFromThePendingSetupAndTakesOnlyChangedNumbers) {
  TDevSetup device;
  device.L.fill(120);
  device.Vol = 40;
  device.TDelay1 = 2;
  device.TDelay2 = 70;
  device.Flags = 0xF8;
  TSetupControls c;
  c.Vol = 31;  // shown clamped, not changed
  c.TDelay1 = 2;
  c.TDelay2 = 60;
  EXPECT_FALSE(SetupToWrite(device, nullptr, c));

  TDevSetup pending = device;
  pending.L[0] = 60;  // a threshold write on its way
  c.TDelay1 = 9;
  c.Delay1Changed = true;
  c.SndAlarm = true;
  auto w = SetupToWrite(device, &pending, c);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->L[0], 60);
  EXPECT_EQ(w->Vol, 40);
  EXPECT_EQ(w->TDelay1, 9);
  EXPECT_EQ(w->TDelay2, 70);
  EXPECT_EQ(w->Flags, 0xF9);
  // A pending write that differs only in thresholds is no reason to write.
  c = {};
  c.Vol = 31;
  c.TDelay1 = 2;
  c.TDelay2 = 60;
  EXPECT_FALSE(SetupToWrite(device, &pending, c));
}

TEST(SetupValues, ChosenLogPathSplitsIntoFolderAndName) {
  struct {
    const char* Path;
    const char* Dir;
    const char* Name;
  } cases[] = {
      {"/x.log", "/", "x.log"},
      {"/var/log/varnosk/a", "/var/log/varnosk", "a"},
      {"/home/u/Журналы/день.log", "/home/u/Журналы", "день.log"},
  };
  for (const auto& c : cases) {
    TLogChoice s = SplitLogChoice(QString::fromUtf8(c.Path));
    EXPECT_EQ(s.Dir, QString::fromUtf8(c.Dir)) << c.Path;
    EXPECT_EQ(s.Name, QString::fromUtf8(c.Name)) << c.Path;
    EXPECT_TRUE(s.Error.isEmpty()) << c.Path;
  }
  // 255 bytes as the file system stores the name: still taken.
  const QString name255 = QString(127, QChar(0x0416)) + "x";
  EXPECT_TRUE(SplitLogChoice("/tmp/" + name255).Error.isEmpty());
}

TEST(SetupValues, RootFolderGetsNoDoubledSeparator) {
  TAppSetup S;
  TEventLog L(S);
  S.KeepLog = true;
  S.LogFileDir.SetText("/");
  S.LogFileName.SetText("tmp");  // a folder: the line fails, the path is what counts
  L.OnWriteFailed = [](const QString&, const QString&) {};
  L.Log("x");
  EXPECT_EQ(L.LogPath(), "/tmp");
}
