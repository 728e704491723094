// The autostart entry applied at exit.
#include "app/Autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/app/ScopedEnv.h"

TEST(Autostart, NameIsTheFileNameBeforeItsFirstDotWithTheRestLowerCase) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (Case c : {Case{"/opt/v/Varnosk.Bin.x", "Varnosk"}, Case{"/usr/bin/VARNOSK", "Varnosk"},
                 Case{"varnosk", "varnosk"}, Case{"/a/.hidden", ""}})
    EXPECT_EQ(AutostartName(c.path), QString(c.name)) << c.path;
}

TEST(Autostart, WrittenOnlyWhenAbsentDeletedOnlyWhenPresent) {
  QTemporaryDir dir;
  TScopedEnv config("XDG_CONFIG_HOME", dir.path().toUtf8());
  const QString entry = dir.path() + "/autostart/varnosk.desktop";
  EXPECT_EQ(AutostartEntryPath("varnosk"), entry);

  ApplyAutostart(false, "/opt/x/varnosk");  // nothing there: nothing happens
  EXPECT_FALSE(QFile::exists(entry));
  ApplyAutostart(true, "/opt/my dir/varnosk");
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray text = f.readAll();
  f.close();
  EXPECT_TRUE(text.contains("[Desktop Entry]"));
  EXPECT_TRUE(text.contains("Exec=\"/opt/my dir/varnosk\"\n")) << text.toStdString();
  // An entry that exists keeps its contents, whatever path it holds.
  ApplyAutostart(true, "/elsewhere/varnosk");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), text);
  f.close();
  ApplyAutostart(false, "/elsewhere/varnosk");
  EXPECT_FALSE(QFile::exists(entry));
}

TEST(Autostart, AFolderThatCannotBeMadeIsSkippedSilently) {
  QTemporaryDir dir;
  // The configuration "folder" is a plain file: no autostart folder can be
  // made below it, whoever runs the program.
  const QString blocker = dir.path() + "/config";
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a folder");
  f.close();
  TScopedEnv config("XDG_CONFIG_HOME", blocker.toUtf8());
  ApplyAutostart(true, "/opt/x/varnosk");
  ApplyAutostart(false, "/opt/x/varnosk");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "not a folder");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"config"});
}

TEST(Autostart, TheEntryIsAValidDesktopEntryWhateverThePath) {
  const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
  if (validator.isEmpty())
    GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh)";
  QTemporaryDir dir;
  TScopedEnv config("XDG_CONFIG_HOME", dir.path().toUtf8());
  for (const char* program : {"/usr/bin/varnosk", "/opt/my dir/varnosk", "/opt/a\"b$c`d\\e/varnosk",
                              "/home/ü ß/Прибор/varnosk"}) {
    SCOPED_TRACE(program);
    const QString entry = AutostartEntryPath("varnosk");
    QFile::remove(entry);
    ApplyAutostart(true, QString::fromUtf8(program));
    ASSERT_TRUE(QFile::exists(entry));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(validator, {entry});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_TRUE(p.readAll().isEmpty());  // not even a hint
  }
}
