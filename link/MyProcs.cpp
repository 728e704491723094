#include "link/MyProcs.h"

void SetBitOn(uint8_t& B, uint8_t Bit) {
  if (Bit < 8) B = static_cast<uint8_t>(B | (1u << Bit));
}
void SetBitOff(uint8_t& B, uint8_t Bit) {
  if (Bit < 8) B = static_cast<uint8_t>(B & ~(1u << Bit));
}
void SetBitState(uint8_t& B, uint8_t Bit, bool Value) {
  if (Value)
    SetBitOn(B, Bit);
  else
    SetBitOff(B, Bit);
}
bool TestBit(int32_t Value, uint8_t Bit) {
  return Bit < 32 && ((static_cast<uint32_t>(Value) >> Bit) & 1u) != 0;
}
int64_t FileSizeByName(const QString&) { return -1; }
int32_t HexToInt(const QString&) { return 0; }
void DateTimeToStrs(QString&, QString&, const QDateTime&) {}
long double StrToFloatSafe(const QString&) { return 0; }
void ByteToHex(uint8_t B, QString& S) { S = ByteToHex(B); }
QString ByteToHex(uint8_t B) {
  static const char kDigits[] = "0123456789ABCDEF";
  const QChar pair[2] = {QLatin1Char(kDigits[B >> 4]), QLatin1Char(kDigits[B & 15])};
  return QString(pair, 2);
}
void GetExeDir(QString& S) { S = GetExeDir(); }
QString GetExeDir() { return QString(); }
bool AlreadyRunning(std::function<void()>) { return false; }
