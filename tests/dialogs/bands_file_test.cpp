// The band list file's 1888-byte record.
#include <gtest/gtest.h>

#include <functional>

#include "app/dialogs/BandsFile.h"

namespace {

// Reads four bytes at At as an unsigned little-endian number, lowest byte first.
uint32_t U32(const QByteArray& B, int At) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(B[At + i])) << (8 * i);
  return v;
}

// Writes V little-endian, the byte order the record uses, as the 0x01020304 check below pins down.
void PutU32(QByteArray& B, int At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = char(uint8_t(V >> (8 * i)));
}

// A name field holds its length in the first byte, then the bytes. Nothing past them is written,
// so the rest of the field keeps its 0xEE.
void PutStr(QByteArray& B, int At, const QByteArray& S) {
  B[At] = char(S.size());
  for (int i = 0; i < S.size(); ++i) B[At + 1 + i] = S[i];
}

// A whole valid image built byte by byte: row r shows band 12 - r with LED
// r % 4 + 1 and the name "R<r>", ticked when r is odd; band b is named
// "Б<b>" (code page 1251) and shown in row 12 - b. Padding and the bytes
// after each name's length hold 0xEE.
QByteArray Image() {
  QByteArray b(TBandsFile::kSize, char(0xEE));
  // Layout: 13 rows of 76 bytes each, with the band at +0, the LED at +4, the name at +8 (up to 64
  // bytes), the ticked byte at +73 and two padding bytes. Band names therefore start at 13 x 76 =
  // 988, and 13 names of 65 bytes end at 1833. Three padding bytes follow, and the 13 order
  // entries at 1836 end at 1888.
  for (int r = 0; r < 13; ++r) {
    const int at = 76 * r;
    PutU32(b, at, uint32_t(12 - r));
    PutU32(b, at + 4, uint32_t(r % 4 + 1));
    PutStr(b, at + 8, "R" + QByteArray::number(r));
    b[at + 73] = char(r % 2);
  }
  for (int k = 0; k < 13; ++k) {
    PutStr(b, 988 + 65 * k, "\xC1" + QByteArray::number(k));
    PutU32(b, 1836 + 4 * k, uint32_t(12 - k));
  }
  return b;
}

TEST(BandsFile, ReadsEveryFieldAtItsOffset) {
  // An empty message from FromBytes means the image was accepted.
  TBandsFile f;
  // A longer file is read up to the record's end.
  ASSERT_EQ(TBandsFile::FromBytes(Image() + QByteArray(12, 'x'), f), QString());
  for (int r = 0; r < 13; ++r) {
    EXPECT_EQ(f.Band[r].nBand, 12 - r);
    EXPECT_EQ(f.Band[r].nLed, r % 4 + 1);
    EXPECT_EQ(f.Band[r].Caption.Text(), QStringLiteral("R%1").arg(r));
    EXPECT_EQ(f.Band[r].Checked, r % 2 == 1);
  }
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(f.BandCaption[k].Text(), QStringLiteral("Б%1").arg(k));
    EXPECT_EQ(f.BandOrder[k], 12 - k);
  }
}

// Reading and then writing must give back every field. Padding, however, is written as zeros
// although the image that was read held 0xEE there.
TEST(BandsFile, WritesEveryFieldAtItsOffsetAndZeroPadding) {
  TBandsFile f;
  ASSERT_EQ(TBandsFile::FromBytes(Image(), f), QString());
  f.Band[4].nLed = 0x01020304;  // pins the byte order
  const QByteArray b = f.ToBytes();
  ASSERT_EQ(b.size(), 1888);
  for (int r = 0; r < 13; ++r) {
    const int at = 76 * r;
    EXPECT_EQ(U32(b, at), uint32_t(12 - r)) << r;
    EXPECT_EQ(U32(b, at + 4), r == 4 ? 0x01020304u : uint32_t(r % 4 + 1)) << r;
    // Names are compared over their length byte and characters only: "R" plus one digit for rows
    // 0..9 and two digits for rows 10..12. The bytes after a name are not checked.
    EXPECT_EQ(b.mid(at + 8, 1 + (r < 10 ? 2 : 3)), Image().mid(at + 8, 1 + (r < 10 ? 2 : 3)));
    EXPECT_EQ(b[at + 73], char(r % 2)) << r;
    EXPECT_EQ(b[at + 74], 0) << r;
    EXPECT_EQ(b[at + 75], 0) << r;
  }
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(b.mid(988 + 65 * k, 1 + (k < 10 ? 2 : 3)),
              Image().mid(988 + 65 * k, 1 + (k < 10 ? 2 : 3)));
    EXPECT_EQ(U32(b, 1836 + 4 * k), uint32_t(12 - k)) << k;
  }
  // The three bytes between the end of the last band name (1833) and the first order entry (1836).
  EXPECT_EQ(b.mid(1833, 3), QByteArray(3, '\0'));
}

// One change to a valid image, and the exact message FromBytes must return for it.
struct TDamageCase {
  const char* Name;
  std::function<void(QByteArray&)> Damage;
  const char* Problem;
};

void PrintTo(const TDamageCase& C, std::ostream* Os) { *Os << C.Name; }

class DamagedBandsFile : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(DamagedBandsFile, IsRefusedWithItsReasonAndChangesNothing) {
  QByteArray b = Image();
  GetParam().Damage(b);
  TBandsFile f;
  // A marker in the output record: a refused file must not fill even part of it.
  f.Band[0].nBand = 99;
  EXPECT_EQ(TBandsFile::FromBytes(b, f), QString::fromUtf8(GetParam().Problem));
  EXPECT_EQ(f.Band[0].nBand, 99);
}

// Each damage hits one field at the offsets the image uses. 0xFFFFFFFF is reported as -1, so the
// band number is read as signed. RowBandTwice gives row 5 the band 12 that row 0 already holds,
// and OrderTwice gives entry 9 the 12 held by entry 0. A name length of 65 is the first one over
// the 64-byte limit.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedBandsFile,
    ::testing::Values(
        TDamageCase{"Short", [](QByteArray& b) { b.chop(1); },
                    "Файл короче 1888 байт (1887 байт)."},
        TDamageCase{"Empty", [](QByteArray& b) { b.clear(); }, "Файл короче 1888 байт (0 байт)."},
        TDamageCase{"RowBandAbove12", [](QByteArray& b) { PutU32(b, 76 * 3, 13); },
                    "Номер диапазона в строке 3: значение 13 вне пределов 0..12."},
        TDamageCase{"RowBandNegative", [](QByteArray& b) { PutU32(b, 0, 0xFFFFFFFF); },
                    "Номер диапазона в строке 0: значение -1 вне пределов 0..12."},
        TDamageCase{"RowBandTwice", [](QByteArray& b) { PutU32(b, 76 * 5, 12); },
                    "Номер диапазона в строке 5: значение 12 повторяется."},
        TDamageCase{"LedZero", [](QByteArray& b) { PutU32(b, 76 * 2 + 4, 0); },
                    "Светодиод в строке 2: значение 0 вне пределов 1..4."},
        TDamageCase{"LedFive", [](QByteArray& b) { PutU32(b, 76 * 12 + 4, 5); },
                    "Светодиод в строке 12: значение 5 вне пределов 1..4."},
        TDamageCase{"RowNameTooLong", [](QByteArray& b) { b[76 * 7 + 8] = char(65); },
                    "Название в строке 7: длина 65 больше 64."},
        TDamageCase{"BandNameTooLong", [](QByteArray& b) { b[988 + 65 * 12] = char(200); },
                    "Название диапазона 12: длина 200 больше 64."},
        TDamageCase{"OrderAbove12", [](QByteArray& b) { PutU32(b, 1836 + 4 * 4, 40); },
                    "Порядок диапазона 4: значение 40 вне пределов 0..12."},
        TDamageCase{"OrderTwice", [](QByteArray& b) { PutU32(b, 1836 + 4 * 9, 12); },
                    "Порядок диапазона 9: значение 12 повторяется."}),
    [](const ::testing::TestParamInfo<TDamageCase>& I) { return I.param.Name; });

}  // namespace
