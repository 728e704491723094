#pragma once
// The hidden key word typed on the main window: "ZHMIK", Latin small letters
// folded to capitals, anything else collected unchanged.
#include <QString>

class TKeyWord {
 public:
  static constexpr const char* kWord = "ZHMIK";
  // Collects one typed character (one UTF-16 code unit); true when the
  // collected text now contains the word (it is then emptied).
  bool Feed(QChar C);
  const QString& Collected() const { return SKeys; }

 private:
  QString SKeys;
};
