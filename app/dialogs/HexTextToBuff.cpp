#include "app/dialogs/HexTextToBuff.h"

#include "link/MyProcs.h"

std::vector<uint8_t> HexTextToBuff(const QString& Text) {
  std::vector<uint8_t> buf;
  QString s = TrimBlanks(Text);
  if (s.isEmpty()) return buf;
  for (QChar& c : s)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
  s += QLatin1Char(' ');
  qsizetype from = 0;
  for (;;) {
    const qsizetype blank = s.indexOf(QLatin1Char(' '), from);
    if (blank < 0) break;
    const QString piece = TrimBlanks(s.mid(from, blank - from + 1));
    buf.push_back(static_cast<uint8_t>(HexToInt(piece) & 0xFF));
    from = blank + 1;
  }
  return buf;
}
