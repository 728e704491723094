#include "app/dialogs/HexTextToBuff.h"

#include "link/MyProcs.h"

std::vector<uint8_t> HexTextToBuff(const QString& Text) {
  std::vector<uint8_t> buf;
  const QString s = TrimBlanks(Text);
  if (s.isEmpty()) return buf;
  // HexToInt takes either case; each value is trimmed before its 255-character cut.
  for (const QString& piece : s.split(QLatin1Char(' ')))
    buf.push_back(static_cast<uint8_t>(HexToInt(TrimBlanks(piece)) & 0xFF));
  return buf;
}
