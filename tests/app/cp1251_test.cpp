// The 8-bit Cyrillic code page of the settings file and the event log.
#include "app/Cp1251.h"

#include <gtest/gtest.h>

TEST(Cp1251, CharactersMapToTheirBytes) {
  struct Case {
    const char16_t* text;
    QByteArray bytes;
  };
  const Case cases[] = {
      {u"AZaz09 ./", "AZaz09 ./"},
      {u"АЯаяЖ", "\xC0\xDF\xE0\xFF\xC6"},
      {u"ЁёЇїІіЄєЎўҐґ", "\xA8\xB8\xAF\xBF\xB2\xB3\xAA\xBA\xA1\xA2\xA5\xB4"},
      {u"Ђђ№€™«»\u00A0", "\x80\x90\xB9\x88\x99\xAB\xBB\xA0"},
      // Outside the code page: one '?' each, a pair of surrogates included.
      {u"中\U0001F600ĉ", "???"},
  };
  for (const Case& c : cases) {
    QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(Cp1251::Encode(text), c.bytes) << text.toStdString();
    if (!c.bytes.contains('?')) {
      EXPECT_EQ(Cp1251::Decode(c.bytes), text);
    }
  }
}

TEST(Cp1251, EveryDefinedByteSurvivesDecodeAndEncode) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(char(b));
  QString text = Cp1251::Decode(all);
  ASSERT_EQ(text.size(), 256);
  QByteArray back = Cp1251::Encode(text);
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) {
      EXPECT_EQ(back[b], '?');  // the one byte without a character
      continue;
    }
    EXPECT_EQ(uint8_t(back[b]), b) << std::hex << b;
  }
}
