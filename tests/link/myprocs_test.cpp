// The shared small routines, edge cases as tables.
#include "link/MyProcs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <climits>
#include <cmath>
#include <string>

namespace {

// SetBitState sets or clears one bit in place; for example, 0x05 with bit 1 set gives 0x07. A bit
// number of 8 or more leaves the byte as it was.
TEST(MyProcs, BitsOfAByte) {
  struct Case {
    uint8_t b, bit;
    bool value;
    uint8_t want;
  } cases[] = {
      {0x05, 1, true, 0x07},    {0x05, 0, false, 0x04}, {0x05, 0, true, 0x05},
      {0x00, 7, true, 0x80},    {0xFF, 7, false, 0x7F}, {0x05, 8, true, 0x05},  // no such bit
      {0x05, 200, false, 0x05},
  };
  for (const Case& c : cases) {
    uint8_t b = c.b;
    SetBitState(b, c.bit, c.value);
    EXPECT_EQ(b, c.want) << int(c.b) << " bit " << int(c.bit);
  }
}

// TestBit reads bits 0 to 31 of a 32-bit value, bit 31 being the sign bit of INT32_MIN. Any higher
// bit number reads false, even for -1, whose bits are all set.
TEST(MyProcs, TestBit) {
  EXPECT_TRUE(TestBit(8, 3));
  EXPECT_FALSE(TestBit(8, 2));
  EXPECT_TRUE(TestBit(INT32_MIN, 31));
  EXPECT_FALSE(TestBit(-1, 32));
  EXPECT_FALSE(TestBit(-1, 255));
}

// HexToInt drops surrounding white space and takes no 0x prefix. The first non-hex character
// counts as one zero digit and ends the reading, so 1G is 0x10 and A followed by a Cyrillic letter
// is 0xA0. More than eight digits keep only the low 32 bits, so 123456789 gives 0x23456789 and
// FFFFFFFF gives -1.
TEST(MyProcs, HexToInt) {
  struct Case {
    const char16_t* text;
    int32_t want;
  } cases[] = {
      {u" 1f ", 31},
      {u"\t1F\r\n", 31},
      {u"1G", 16},
      {u"G", 0},
      {u"", 0},
      {u"   ", 0},
      {u"0x10", 0},
      {u"ff", 255},
      {u"FFFFFFFF", -1},
      {u"7fffffff", INT32_MAX},
      {u"123456789", 0x23456789},
      {u"1 2", 16},
      {u"A\u0416", 0xA0},
  };
  for (const Case& c : cases) {
    const QString s = QString::fromUtf16(c.text);
    EXPECT_EQ(HexToInt(s), c.want) << s.toStdString();
  }
  // Only the first 255 characters are looked at.
  EXPECT_EQ(HexToInt(QString(255, QLatin1Char('0')) + QStringLiteral("7")), 0);
}

// ByteToHex replaces the whole string with two upper-case digits rather than appending, which the
// junk start value checks.
TEST(MyProcs, ByteToHex) {
  struct Case {
    uint8_t b;
    const char* want;
  } cases[] = {{0x00, "00"}, {0xFF, "FF"}, {0x0A, "0A"}, {0xA0, "A0"}, {0x5C, "5C"}};
  for (const Case& c : cases) {
    QString s = QStringLiteral("junk");
    ByteToHex(c.b, s);
    EXPECT_EQ(s, QString::fromLatin1(c.want));
  }
}

// Dates come out as dd.MM.yyyy and times as hh.mm.ss, with dots whatever the default locale, and a
// three-digit year is not padded to four.
TEST(MyProcs, DateTimeTextsAreFileNameSafeInAnyLocale) {
  struct Case {
    QDateTime dt;
    const char* date;
    const char* time;
  } cases[] = {
      {QDateTime(QDate(2020, 3, 5), QTime(9, 5, 7)), "05.03.2020", "09.05.07"},
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)), "31.12.2026", "23.59.59"},
      {QDateTime(QDate(999, 1, 1), QTime(0, 0, 0)), "01.01.999", "00.00.00"},
  };
  // The default locale is process-wide, so the one found here is put back after the loop for the
  // tests that follow.
  const QLocale saved;
  for (const char* loc : {"en_US", "ru_RU", "de_DE"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(loc)));
    for (const Case& c : cases) {
      QString d, t;
      DateTimeToStrs(d, t, c.dt);
      EXPECT_EQ(d, QString::fromLatin1(c.date)) << loc;
      EXPECT_EQ(t, QString::fromLatin1(c.time)) << loc;
    }
  }
  QLocale::setDefault(saved);
}

// StrToInt takes only leading spaces, at most one sign and decimal digits up to the end, within
// the 32-bit int range. Anything else throws EConvertError, whose message quotes the text.
TEST(MyProcs, StrToIntTakesWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int want;
  } cases[] = {
      {"12", true, 12},
      {"  -7", true, -7},
      {"+0", true, 0},
      {"007", true, 7},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"12 ", false, 0},  // nothing may follow the digits
      {"1a", false, 0},
      {"\t5", false, 0},  // only spaces lead
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(StrToInt(c.text), c.want) << c.text;
      continue;
    }
    try {
      StrToInt(c.text);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(c.text) + "' is not a valid integer value");
    }
  }
}

// StrToFloatSafe accepts a comma or a dot as the decimal separator, drops surrounding spaces and
// takes an exponent. Text it cannot read fully, inf, nan and values out of range such as 1e99999
// all give 0 instead of an error.
TEST(MyProcs, StrToFloatSafe) {
  struct Case {
    const char* text;
    long double want;
  } cases[] = {
      {" 3,30 ", 3.3L},  {"1,5", 1.5L},  {"1.5", 1.5L},   {"1,2,3", 0}, {"abc", 0},
      {"", 0},           {"  ", 0},      {"-2.5", -2.5L}, {"+4", 4},    {"1e3", 1000},
      {"2,5E-1", 0.25L}, {".5", 0.5L},   {"5.", 5},       {"1e", 0},    {"inf", 0},
      {"nan", 0},        {"0x10", 0},    {"12abc", 0},    {"+-1", 0},   {"1 2", 0},
      {"-", 0},          {"1e99999", 0},
  };
  for (const Case& c : cases) {
    const long double got = StrToFloatSafe(QString::fromLatin1(c.text));
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.want), 1e-12) << c.text;
  }
}

// FileSizeByName gives a file's byte count, 0 for a folder, and -1 when nothing by that name
// exists or the name is empty.
TEST(MyProcs, FileSizeByName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("Setup"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(1312, 'x'));
  f.close();
  EXPECT_EQ(FileSizeByName(file), 1312);
  EXPECT_EQ(FileSizeByName(dir.path()), 0);
  EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("none"))), -1);
  EXPECT_EQ(FileSizeByName(QString()), -1);
  // QFile::link makes l point at gone, which is never made, so the link dangles yet still exists
  // as an entry.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("l"))));
  EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("l"))), 0) << "a dangling link is an entry";
}

// The folder ends in exactly one slash, so a file name can be appended directly, and the running
// test program must be found there as an executable.
TEST(MyProcs, GetExeDirEndsWithSeparatorAndHoldsTheProgram) {
  QString dir;
  GetExeDir(dir);
  ASSERT_TRUE(dir.endsWith(QLatin1Char('/')));
  EXPECT_FALSE(dir.endsWith(QStringLiteral("//")));
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  EXPECT_TRUE(QFileInfo(dir + program).isExecutable()) << (dir + program).toStdString();
}

}  // namespace
