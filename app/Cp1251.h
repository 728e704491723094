#pragma once
// The 8-bit Cyrillic code page the settings file and the event log are kept
// in. Our own table, so the files read the same on any system.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace Cp1251 {

// Characters outside the code page become '?'.
QByteArray Encode(const QString& Text);
QString Decode(const uint8_t* Bytes, int Count);
// Every character of Text has a byte in the code page.
bool CanEncode(const QString& Text);
inline QString Decode(const QByteArray& Bytes) {
  return Decode(reinterpret_cast<const uint8_t*>(Bytes.constData()), int(Bytes.size()));
}

}  // namespace Cp1251
