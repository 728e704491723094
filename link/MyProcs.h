#pragma once
// Small shared routines: bits of a byte, hexadecimal text, file names from
// date and time, whole decimal numbers, decimal text with either separator
// and the program folder.
// The single-instance check (AlreadyRunning) is platform/SingleInstance.h.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>

// Bit numbers 0..7; any other number leaves B unchanged.
void SetBitOn(uint8_t& B, uint8_t Bit);
void SetBitOff(uint8_t& B, uint8_t Bit);
void SetBitState(uint8_t& B, uint8_t Bit, bool Value);
// Bit 0..31 of Value; any other bit number gives false.
bool TestBit(int32_t Value, uint8_t Bit);

// Size in bytes of the entry FileName names (a directory gives 0), -1 when
// there is none.
int64_t FileSizeByName(const QString& FileName);

// S without leading and trailing blanks and control characters.
QString TrimBlanks(const QString& S);

// Hexadecimal text to a number: blanks around it are ignored, either case is
// taken, the first character that is not a hex digit ends it (after the
// shift: "1G" gives 16); only the last 8 digits count.
int32_t HexToInt(const QString& S);

// Date and time texts for file names, whatever the locale: dd.mm.yyyy and
// hh.mm.ss (no "/" or ":").
void DateTimeToStrs(QString& DateStr, QString& TimeStr, const QDateTime& DT);

// A whole decimal number that is not one; the message is
// "'<text>' is not a valid integer value".
struct EConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole decimal integer: leading blanks, an optional sign, digits and
// nothing after them; anything else, or a value beyond int, throws
// EConvertError.
int StrToInt(const std::string& S);

// Decimal text with "." or "," as separator; anything that is not a number
// in full gives 0.
long double StrToFloatSafe(const QString& S);

// Two upper-case hexadecimal digits, high digit first.
void ByteToHex(uint8_t B, QString& S);
QString ByteToHex(uint8_t B);

// Folder of the program file, with its trailing "/".
void GetExeDir(QString& S);
QString GetExeDir();
