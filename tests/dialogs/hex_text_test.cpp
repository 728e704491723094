// The data box's text to bytes.
#include <gtest/gtest.h>

#include "app/dialogs/HexTextToBuff.h"

TEST(HexTextToBuff, BlankSeparatedValues) {
  const QString kBom(QChar(0xFEFF)), kSwappedBom(QChar(0xFFFE));
  struct TCase {
    const char* Name;
    QString Text;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"three values", "01 02 A0", {0x01, 0x02, 0xA0}},
      {"three blanks give two zero bytes", "0A   0B", {0x0A, 0x00, 0x00, 0x0B}},
      {"low 8 bits of a longer value", "1FF", {0xFF}},
      {"empty", "", {}},
      {"blanks only", "   ", {}},
      {"blanks and control characters around", "\t 05 06\r\n", {0x05, 0x06}},
      {"lower case", "ab cd", {0xAB, 0xCD}},
      // A tab separates nothing: "0A\t0B" is one value whose hex ends at the tab.
      {"a tab is part of its value", "0A\t0B", {0xA0}},
      {"not hexadecimal gives what its digits give", "G1 2G", {0x00, 0x20}},
      // Control characters around a value do not count towards HexToInt's 255 characters.
      {"a value after 300 tabs", "01 " + QString(300, QLatin1Char('\t')) + "0A", {0x01, 0x0A}},
      // U+FEFF and U+FFFE are neither blanks nor hex digits: they stay in
      // their value and end its digits, wherever they stand.
      {"U+FEFF first", kBom + "01 02", {0x00, 0x02}},
      {"U+FFFE first", kSwappedBom + "01 02", {0x00, 0x02}},
      {"U+FEFF starting a later value", "01 " + kBom + "02", {0x01, 0x00}},
      {"U+FFFE after digits", "0A" + kSwappedBom + " 0B", {0xA0, 0x0B}},
  };
  for (const TCase& c : cases) EXPECT_EQ(HexTextToBuff(c.Text), c.Bytes) << c.Name;
}
