// The autostart entry applied at exit.
#include "app/Autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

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

// The bytes of the entry for program paths with the characters the Exec key
// treats specially: reserved ones quote the path, '"', '`', '$' and '\' are
// escaped inside the quotes, '%' is doubled, and the backslashes of the value
// are doubled once more. A control character cannot be written at all: no
// entry, and one notice on stderr.
TEST(Autostart, ExecQuotesThePathOrNoEntryIsWritten) {
  struct Case {
    const char* Name;
    const char* Program;
    const char* Exec;  // nullptr: no entry
  };
  const Case Cases[] = {
      {"plain", "/usr/bin/varnosk", "/usr/bin/varnosk"},
      {"blank", "/opt/my dir/varnosk", R"("/opt/my dir/varnosk")"},
      {"quote", R"(/opt/a"b/varnosk)", R"("/opt/a\\"b/varnosk")"},
      {"dollar", "/opt/a$b/varnosk", R"("/opt/a\\$b/varnosk")"},
      {"backtick", "/opt/a`b/varnosk", R"("/opt/a\\`b/varnosk")"},
      {"backslash", R"(/opt/a\b/varnosk)", R"("/opt/a\\\\b/varnosk")"},
      {"percent", "/opt/100%/varnosk", "/opt/100%%/varnosk"},
      {"percent and blank", "/opt/100% x/varnosk", R"("/opt/100%% x/varnosk")"},
      {"newline", "/opt/a\nExec=/bin/sh/varnosk", nullptr},
      {"carriage return", "/opt/a\rb/varnosk", nullptr},
      {"tab", "/opt/a\tb/varnosk", nullptr},
      {"escape", "/opt/a\x1b[31m/varnosk", nullptr},
      {"DEL", "/opt/a\x7f/varnosk", nullptr},
      {"U+0085 (NEL)", "/opt/a\xc2\x85/varnosk", nullptr},
  };
  QTemporaryDir dir;
  TScopedEnv config("XDG_CONFIG_HOME", dir.path().toUtf8());
  const QString entry = AutostartEntryPath("varnosk");
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    QFile::remove(entry);
    testing::internal::CaptureStderr();
    ApplyAutostart(true, QString::fromUtf8(c.Program));
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.Exec) {
      EXPECT_FALSE(QFile::exists(entry));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("autostart entry not written"), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(err, "");
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), std::string("[Desktop Entry]\nType=Application\n"
                                                     "Name=varnosk\nExec=") +
                                             c.Exec + "\nTerminal=false\n");
  }
  // The name, taken from the file name, gets the value escapes too.
  ApplyAutostart(true, R"(/opt/x/ a\b)");
  QFile f(AutostartEntryPath(R"( a\b)"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains(R"(Name=\sa\\b)"
                                   "\n"));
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
                              "/home/ü ß/Прибор/varnosk", "/opt/100% x/varnosk"}) {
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
