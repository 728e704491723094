#include "app/KeyWord.h"

bool TKeyWord::Feed(QChar C) {
  char16_t u = C.unicode();
  if (u >= 'a' && u <= 'z') u &= ~char16_t(0x20);
  SKeys.append(QChar(u));
  // Only the last five characters can complete a match.
  if (SKeys.size() > 5) SKeys.remove(0, SKeys.size() - 5);
  if (SKeys.contains(QLatin1String(kWord))) {
    SKeys.clear();
    return true;
  }
  return false;
}
