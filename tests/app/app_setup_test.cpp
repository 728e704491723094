// The settings record and its file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <cstring>
#include <vector>

#include "app/AppSetup.h"
#include "app/SetupFile.h"
#include "tests/common/BandCaptions.h"

namespace {

using Image = std::array<uint8_t, 1312>;

// Stores v low byte first, through uint32_t so negatives keep their two's-complement bytes: 70000
// (0x00011170) goes in as 70 11 01 00, and -5 as FB FF FF FF.
void Put32(Image& b, int off, int32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// A counted string written by hand: length byte, then the bytes.
void PutStr(Image& b, int off, std::vector<uint8_t> chars) {
  // The length byte at off is followed by the characters themselves; bytes after the last
  // character keep whatever the image already held there.
  b[off] = uint8_t(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) b[off + 1 + i] = chars[i];
}

// Starts from an all-zero image, so any byte that ToBytes does not set compares as zero against
// goldens built the same way.
Image ToImage(const TAppSetup& s) {
  Image b{};
  s.ToBytes(b.data());
  return b;
}

// The ASSERTs here end only this helper, not the calling test, so a failed write shows up later as
// a mismatch in the caller's own checks.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives an empty array, which never equals a 1312-byte image.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The whole image as raw bytes, for comparing with what a save put on disk.
QByteArray Bytes(const Image& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), 1312);
}

}  // namespace

// The offsets give the record's layout. Four int32 window values sit at 0 to 15, flag bytes at 16
// to 22, and GraphInRow at 24. The log name's length byte is at 28 with 128 characters, so the
// folder starts at 157. The folder takes 1 + 255 bytes, so the captions start at 413. The 13
// captions take 65 bytes each and end at 1258. The 13 int32 band order values fill 1260 to 1312.
TEST(AppSetupRecord, FieldsSitAtTheirOffsets) {
  Image golden{};
  Put32(golden, 0, -5);     // Top
  Put32(golden, 4, 70000);  // Left
  Put32(golden, 8, 811);    // Width
  Put32(golden, 12, 620);   // Height
  golden[16] = 2;           // WindowState
  golden[17] = 1;           // StartWin
  golden[18] = 0;           // StartHide
  golden[19] = 1;           // PowerApp
  golden[20] = 1;           // KeepLog
  golden[21] = 0;           // NewLog
  golden[22] = 1;           // EnaMessages
  Put32(golden, 24, 4);     // GraphInRow
  PutStr(golden, 28, {'a', '.', 'l', 'o', 'g'});
  PutStr(golden, 157, {'/', 't', 'm', 'p'});
  // Band 0 "Журнал" in code page 1251, band 12 "FM".
  PutStr(golden, 413, {0xC6, 0xF3, 0xF0, 0xED, 0xE0, 0xEB});
  PutStr(golden, 413 + 12 * 65, {'F', 'M'});
  // Band order is stored reversed, 12 down to 0, so band 3 holds 12 - 3 = 9, as the last check
  // reads back.
  for (int b = 0; b < 13; ++b) Put32(golden, 1260 + 4 * b, 12 - b);

  // Fields left unset here, StartHide and NewLog among them, must serialise as the zero bytes at
  // 18 and 21 of the golden.
  TAppSetup s;
  s.Top = -5;
  s.Left = 70000;
  s.Width = 811;
  s.Height = 620;
  s.WindowState = 2;
  s.StartWin = true;
  s.PowerApp = true;
  s.KeepLog = true;
  s.EnaMessages = true;
  s.GraphInRow = 4;
  s.LogFileName.SetText("a.log");
  s.LogFileDir.SetText("/tmp");
  s.BandCaption[0].SetText(QStringLiteral("Журнал"));
  s.BandCaption[12].SetText("FM");
  for (int b = 0; b < 13; ++b) s.BandOrder[b] = 12 - b;

  // The same golden is checked both ways: built from fields, then read back and written again.
  // Both steps must agree, including the code page 1251 bytes of the band 0 caption.
  EXPECT_EQ(ToImage(s), golden);
  TAppSetup back = TAppSetup::FromBytes(golden.data());
  EXPECT_EQ(ToImage(back), golden);
  EXPECT_EQ(back.Left, 70000);
  EXPECT_EQ(back.BandCaption[0].Text(), QStringLiteral("Журнал"));
  EXPECT_EQ(back.LogFileDir.Text(), "/tmp");
  EXPECT_EQ(back.BandOrder[3], 9);
}

TEST(AppSetupRecord, DefaultsMatchTheBandTableAndOrder) {
  // Defaults take the window size as given, 795 by 581, and two charts per row. Every other number
  // in the record stays zero.
  TAppSetup s = DefaultAppSetup(DefaultBandCaptions(), 795, 581);
  Image b = ToImage(s);
  Image golden{};
  Put32(golden, 8, 795);
  Put32(golden, 12, 581);
  Put32(golden, 24, 2);
  // This is the default band order, the same 13 values the display order tests use as keys.
  const std::array<int, 13> order = {0, 5, 1, 3, 2, 6, 10, 9, 4, 8, 7, 11, 12};
  for (int k = 0; k < 13; ++k) {
    // toLatin1 matches the file bytes only while the default captions are plain ASCII, where
    // Latin-1 and code page 1251 agree.
    QByteArray c = DefaultBandCaptions()[k].toLatin1();
    PutStr(golden, 413 + 65 * k, std::vector<uint8_t>(c.begin(), c.end()));
    Put32(golden, 1260 + 4 * k, order[k]);
  }
  EXPECT_EQ(b, golden);
}

TEST(AppSetupRecord, JunkInPaddingFlagsAndStringTailsSurvivesARoundTrip) {
  Image junk;
  // Every byte is non-zero junk, the unused byte 23 and bytes 1258 and 1259 included. Byte 17
  // (StartWin), for example, is 17 * 37 + 11 = 640, which is 128 mod 256.
  for (int i = 0; i < 1312; ++i) junk[i] = uint8_t(i * 37 + 11);
  // Keep the record usable so nothing gets sanitised away.
  Put32(junk, 24, 3);
  for (int b = 0; b < 13; ++b) Put32(junk, 1260 + 4 * b, b);
  junk[16] = 1;
  junk[28] = 3;   // short name, long tail of junk
  junk[413] = 2;  // short caption, junk after it
  TAppSetup s = TAppSetup::FromBytes(junk.data());
  // Byte 17 holds 128, not 1, and still reads as true.
  EXPECT_TRUE(s.StartWin);  // any byte but 0 reads as set
  // An unchanged flag keeps its stored byte, so 128 goes back out as 128 and the whole image
  // survives.
  EXPECT_EQ(ToImage(s), junk);
  // A flag set anew is written as 1.
  s.StartHide = false;
  // Byte 18 held 165 (18 * 37 + 11 = 677, mod 256). Once the flag has passed through false and
  // back, it is written as 1, not as the old byte.
  s.StartHide = true;
  EXPECT_EQ(ToImage(s)[18], 1);
}

// The limits come from the field sizes. The name holds up to 128 bytes, and 200 'x' are cut to
// 128. The folder holds 255 bytes, and each Ж is the single byte 0xC6, so 300 of them are cut to
// 255 and the last is at Bytes[255]. A caption holds 64.
TEST(AppSetupRecord, TextIsCutToTheFieldAndDamagedLengthsAreBounded) {
  TAppSetup s;
  s.LogFileName.SetText(QString(200, 'x'));
  EXPECT_EQ(s.LogFileName.Bytes[0], 128);
  s.LogFileDir.SetText(QString(300, QChar(0x0416)));  // Cyrillic: one byte each
  EXPECT_EQ(s.LogFileDir.Bytes[0], 255);
  EXPECT_EQ(s.LogFileDir.Bytes[255], 0xC6);
  s.BandCaption[5].SetText(QString(65, 'y'));
  EXPECT_EQ(s.BandCaption[5].Text(), QString(64, 'y'));

  Image b{};
  // A length of 200 would run past the caption into the next field. Reading stops at 64
  // characters, all 'z' from 414 to 477, and never reaches the 'Q' at 478.
  b[413] = 200;  // a length byte above the 64-character field
  for (int i = 414; i < 413 + 65; ++i) b[i] = 'z';
  b[413 + 65] = 'Q';  // first byte of the next field
  TAppSetup d = TAppSetup::FromBytes(b.data());
  EXPECT_EQ(d.BandCaption[0].Text(), QString(64, 'z'));
  EXPECT_EQ(ToImage(d)[413], 200);  // the stored byte itself stays
}

// Sanitise repairs in these ways: a GraphInRow of 0 or below becomes 2, and a WindowState above 2
// becomes 0. A BandOrder that is not each of 0 to 12 once becomes kDefaultBandOrder. A log folder
// that is relative or holds a NUL is emptied. Top, set to 77, shows that unrelated fields are left
// as they are.
TEST(AppSetupRecord, SanitiseRepairsOnlyWhatWouldBreakTheProgram) {
  struct Case {
    const char* name;
    int32_t graphInRow;
    uint8_t windowState;
    std::array<int32_t, 13> order;
    int32_t wantGraph;
    uint8_t wantState;
    bool wantDefaultOrder;
    QString logDir = "/var/log/varnosk";
    QString wantLogDir = "/var/log/varnosk";
  };
  const std::array<int32_t, 13> ident = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::array<int32_t, 13> dup = {0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::array<int32_t, 13> big = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
  const std::array<int32_t, 13> neg = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      {"valid", 5, 2, ident, 5, 2, false},
      {"zero per row", 0, 0, ident, 2, 0, false},
      {"negative per row", -3, 0, ident, 2, 0, false},
      {"state above 2", 1, 7, ident, 1, 0, false},
      {"duplicate order", 1, 0, dup, 1, 0, true},
      {"order value 13", 1, 0, big, 1, 0, true},
      {"negative order", 1, 0, neg, 1, 0, true},
      {"log folder \".\"", 1, 0, ident, 1, 0, false, ".", ""},
      {"relative log folder", 1, 0, ident, 1, 0, false, "logs/today", ""},
      // Opened, the path would end at the NUL, at "/var/log" itself.
      {"log folder holding a NUL", 1, 0, ident, 1, 0, false, QString::fromLatin1("/var/log\0x", 10),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAppSetup s;
    s.Top = 77;
    s.GraphInRow = c.graphInRow;
    s.WindowState = c.windowState;
    s.BandOrder = c.order;
    s.LogFileDir.SetText(c.logDir);
    // Cases without their own log folder use the absolute default "/var/log/varnosk", which must
    // come through untouched.
    SanitizeAppSetup(s);
    EXPECT_EQ(s.LogFileDir.Text(), c.wantLogDir);
    EXPECT_EQ(s.GraphInRow, c.wantGraph);
    EXPECT_EQ(s.WindowState, c.wantState);
    EXPECT_EQ(s.BandOrder, c.wantDefaultOrder ? kDefaultBandOrder : c.order);
    EXPECT_EQ(s.Top, 77);
  }
}

// A kept name is one component inside the folder. It is not "." or "..", it holds no '/' or NUL,
// and it is at most 255 bytes in UTF-8. For example, 127 Ж at two bytes each plus "x" makes 255
// and is kept, while 128 Ж makes 256 and is dropped.
TEST(AppSetupRecord, SanitiseDropsALogFileNameThatIsNoFileOfItsFolder) {
  struct {
    const char* What;
    QString Name;
    bool Kept;
  } cases[] = {
      {"plain", "ev.log", true},
      {"dots in the name", "..ev.log", true},
      {"three dots", "...", true},
      {"\".\"", ".", false},
      {"\"..\"", "..", false},
      {"up a folder", "../ev.log", false},
      {"in a subfolder", "logs/ev.log", false},
      {"absolute", "/etc/ev.log", false},
      // As stored on disk (UTF-8) a Cyrillic letter takes two bytes.
      {"255 bytes on disk", QString(127, QChar(0x0416)) + "x", true},
      {"256 bytes on disk", QString(128, QChar(0x0416)), false},
      // A NUL ends the path where the file is opened: stored 61 00 62 would
      // write into "a", 00 78 and 2E 2E 00 into the folder itself.
      {"61 00 62", QString::fromLatin1("a\0b", 3), false},
      {"00 78", QString::fromLatin1("\0x", 2), false},
      {"2E 2E 00", QString::fromLatin1("..\0", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TAppSetup s;
    // The rest of the record is valid, so Sanitise's result below reflects only whether the name
    // was dropped.
    s.GraphInRow = 2;
    s.BandOrder = kDefaultBandOrder;
    s.LogFileDir.SetText("/var/log/varnosk");
    s.LogFileName.SetText(c.Name);
    EXPECT_EQ(SanitizeAppSetup(s), !c.Kept);
    EXPECT_EQ(s.LogFileName.Text(), c.Kept ? c.Name : QString());
    EXPECT_EQ(s.LogFileDir.Text(), "/var/log/varnosk");
  }
}

// Each test gets its own empty temporary folder, and the settings file is "Setup" inside it.
class SetupFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/Setup"; }
  TAppSetup defaults = DefaultAppSetup(DefaultBandCaptions(), 795, 581);
};

// 1311 and 1313 are the sizes on either side of the 1312-byte record. Each case gives Defaults,
// and s is fully replaced, so the Top of 99 does not survive.
TEST_F(SetupFileTest, MissingOrWrongSizedFilesGiveDefaultsQuietly) {
  struct Case {
    const char* name;
    int size;  // -1: no file
  };
  for (Case c : {Case{"missing", -1}, Case{"empty", 0}, Case{"1311", 1311}, Case{"1313", 1313}}) {
    SCOPED_TRACE(c.name);
    QFile::remove(path());
    // The fill byte does not matter: a file of the wrong size is never read as a record.
    if (c.size >= 0) WriteFile(path(), QByteArray(c.size, '\x05'));
    TAppSetup s;
    s.Top = 99;
    EXPECT_EQ(LoadAppSetup(path(), defaults, s), TSetupLoad::Defaults);
    EXPECT_EQ(ToImage(s), ToImage(defaults));
    // Saving then writes a whole record.
    ASSERT_TRUE(SaveAppSetup(path(), s));
    EXPECT_EQ(ReadFile(path()), Bytes(ToImage(defaults)));
  }
}

// The image is junk, kept valid just where Sanitise would repair it. It has 2 charts per row,
// WindowState 0, and the order (b + 4) % 13, a rotation that holds each of 0 to 12 once.
TEST_F(SetupFileTest, AnyWellSizedFileIsReadAndWrittenBackByteForByte) {
  Image img;
  for (int i = 0; i < 1312; ++i) img[i] = uint8_t(i * 91 + 7);
  Put32(img, 24, 2);
  for (int b = 0; b < 13; ++b) Put32(img, 1260 + 4 * b, (b + 4) % 13);
  img[16] = 0;
  img[158] = '/';  // the log folder is an absolute path
  // Nor do the log file's name and folder hold a NUL (from byte 29 on).
  for (int i = 29; i < 413; ++i)
    if (img[i] == 0) img[i] = 1;
  // Loading then saving must reproduce every byte, the name's oversized length byte included (28 *
  // 91 + 7 mod 256 = 251).
  WriteFile(path(), Bytes(img));
  TAppSetup s;
  EXPECT_EQ(LoadAppSetup(path(), defaults, s), TSetupLoad::Loaded);
  ASSERT_TRUE(SaveAppSetup(path(), s));
  EXPECT_EQ(ReadFile(path()), Bytes(img));
}

// Zero charts per row and an order of all 40s would break the program, so both are repaired. Top
// 123 is kept.
TEST_F(SetupFileTest, ADamagedRecordIsRepairedInMemoryOnly) {
  Image img{};
  Put32(img, 24, 0);  // charts per row 0
  for (int b = 0; b < 13; ++b) Put32(img, 1260 + 4 * b, 40);
  Put32(img, 0, 123);
  WriteFile(path(), Bytes(img));
  TAppSetup s;
  EXPECT_EQ(LoadAppSetup(path(), defaults, s), TSetupLoad::Loaded);
  EXPECT_EQ(s.GraphInRow, 2);
  EXPECT_EQ(s.BandOrder, kDefaultBandOrder);
  EXPECT_EQ(s.Top, 123);
  // The file still holds the damaged bytes: repairs exist only in s until a save.
  EXPECT_EQ(ReadFile(path()), Bytes(img));  // loading wrote nothing
}

TEST_F(SetupFileTest, AReadOnlyFileIsReadButNotReplaced) {
  TAppSetup mine = defaults;
  mine.Left = 314;
  ASSERT_TRUE(SaveAppSetup(path(), mine));
  // Read-only for everyone: also an administrator's save leaves it alone.
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  TAppSetup s;
  EXPECT_EQ(LoadAppSetup(path(), defaults, s), TSetupLoad::Loaded);
  EXPECT_EQ(s.Left, 314);
  s.Left = 1;
  EXPECT_FALSE(SaveAppSetup(path(), s));
  // Restores write permission before the final read.
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(ReadFile(path()), Bytes(ToImage(mine)));
}

TEST_F(SetupFileTest, AnUnreadableFileGivesTheReadError) {
  // Root reads the file despite the permissions, so the read error cannot be produced.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  WriteFile(path(), QByteArray(1312, '\x01'));
  QFile::setPermissions(path(), QFile::WriteOwner);
  TAppSetup s;
  s.Top = 5;
  // On a read error s is still set to the defaults, so the Top of 5 is gone.
  EXPECT_EQ(LoadAppSetup(path(), defaults, s), TSetupLoad::ReadError);
  EXPECT_EQ(ToImage(s), ToImage(defaults));
}

TEST_F(SetupFileTest, AFailedSaveKeepsTheOldFile) {
  TAppSetup old = defaults;
  old.Top = 42;
  ASSERT_TRUE(SaveAppSetup(path(), old));
  TAppSetup next = defaults;
  next.Top = 43;
  // The settings path is a folder: nothing can be written there.
  EXPECT_FALSE(SaveAppSetup(dir.path(), next));
  // A folder that does not exist.
  EXPECT_FALSE(SaveAppSetup(dir.path() + "/none/Setup", next));
  // Root can write into the folder regardless of its permissions, so this case runs only for other
  // users.
  if (geteuid() != 0) {
    // A folder the user may not write into: the old file stays whole.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(SaveAppSetup(path(), next));
    // Write permission comes back so the checks below and the temporary folder's removal can work.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  EXPECT_EQ(ReadFile(path()), Bytes(ToImage(old)));
  // Only "Setup" is in the folder, so none of the failed saves left a partial or temporary file
  // behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Setup"});  // no temp left
}

// The lines are separated by "\r\n". Only the first line of the write error is fixed here.
TEST(SetupFileTexts, ErrorBoxesHaveThreeLines) {
  EXPECT_EQ(SetupReadErrorText(),
            QStringLiteral("   Не удалось прочитать настройки программы.\r\n"
                           "Возможно папка с программой защищена от записи,\r\n"
                           " или необходим запуск программы с правами администратора."));
  EXPECT_TRUE(SetupWriteErrorText().startsWith(
      QStringLiteral("   Не удалось записать настройки программы.\r\n")));
}

// Choice order: the override first. Next the program folder, if writable and not under /usr. Next
// XDG_CONFIG_HOME/varnosk/, if that variable is absolute. Last home/.config/varnosk/. The result
// always ends in '/', whether or not the input had one.
TEST(SetupFolder, OverrideThenAWritableProgramFolderThenTheUsersConfigFolder) {
  QTemporaryDir tmp;
  const QString home = tmp.path() + "/home";
  const QString xdg = tmp.path() + "/xdg";
  struct Case {
    const char* name;
    QString override, programDir, configHome;
    bool programWritable;
    QString want;
  };
  const Case cases[] = {
      {"override wins", tmp.path() + "/mine", "/opt/v", xdg, true, tmp.path() + "/mine/"},
      {"portable folder", "", "/opt/v/", xdg, true, "/opt/v/"},
      {"read-only folder", "", "/opt/v", xdg, false, xdg + "/varnosk/"},
      {"installed under /usr, even when writable", "", "/usr/local/bin", xdg, true,
       xdg + "/varnosk/"},
      {"/usr/bin", "", "/usr/bin/", xdg, true, xdg + "/varnosk/"},
      {"no XDG_CONFIG_HOME", "", "/usr/bin", "", true, home + "/.config/varnosk/"},
      {"relative XDG_CONFIG_HOME is ignored", "", "/usr/bin", "rel/cfg", true,
       home + "/.config/varnosk/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The writability check is replaced, so "/opt/v" need not exist or be writable on the test
    // machine.
    auto writable = [&](const QString&) { return c.programWritable; };
    EXPECT_EQ(ChooseSetupDir({c.override, c.programDir, c.configHome, home}, writable), c.want);
    // A folder outside the program's is there to be written into.
    if (c.want != c.programDir) {
      EXPECT_TRUE(QFileInfo(c.want).isDir());
    }
  }
}

// Neither "a" nor "b" exists, so the missing parents must be created too. The new folder must not
// be readable by group or others.
TEST(SetupFolder, TheConfigFolderIsMadePrivateAndAFileCanBeSavedThere) {
  QTemporaryDir tmp;
  const QString xdg = tmp.path() + "/a/b";  // nothing of it exists yet
  // Without a writable check the real one is used, but "/usr/bin" is passed over in any case.
  QString dir = ChooseSetupDir({"", "/usr/bin", xdg, tmp.path()});
  ASSERT_EQ(dir, xdg + "/varnosk/");
  EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  TAppSetup s = DefaultAppSetup(DefaultBandCaptions(), 795, 581);
  EXPECT_TRUE(SaveAppSetup(dir + "Setup", s));
  EXPECT_EQ(QFileInfo(dir + "Setup").size(), 1312);
}

TEST(SetupFolder, WritableMeansAnExistingFolderThisProcessMayWriteInto) {
  QTemporaryDir tmp;
  // Writable requires all three: the path exists, is a folder, and this process may create entries
  // in it.
  EXPECT_TRUE(IsWritableDir(tmp.path()));
  EXPECT_FALSE(IsWritableDir(tmp.path() + "/none"));
  QFile f(tmp.path() + "/file");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_FALSE(IsWritableDir(f.fileName()));
  if (geteuid() != 0) {
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(IsWritableDir(tmp.path()));
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}
