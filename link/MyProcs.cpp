#include "link/MyProcs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <charconv>
#include <climits>
#include <string>

#include "platform/ProgramFile.h"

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

int64_t FileSizeByName(const QString& FileName) {
  if (FileName.isEmpty()) return -1;
  const QByteArray path = QFile::encodeName(FileName);
  struct stat st {};
  // Any kind of entry counts; a dangling link is an entry of size 0.
  if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

namespace {
// Blanks and control characters, as the trimming of the text routines sees them.
bool IsBlank(char16_t c) { return c <= u' '; }
}  // namespace

QString TrimBlanks(const QString& S) {
  // Cut in place: a rebuild from UTF-16 would read a leading U+FEFF or
  // U+FFFE as a byte-order mark and drop it or swap the rest.
  qsizetype b = 0;
  qsizetype e = S.size();
  while (b < e && IsBlank(S[b].unicode())) ++b;
  while (e > b && IsBlank(S[e - 1].unicode())) --e;
  return S.mid(b, e - b);
}

int StrToInt(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool neg = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
  const size_t digits = i;
  long long v = 0;
  for (; i < S.size() && std::isdigit(static_cast<unsigned char>(S[i])); ++i) {
    v = v * 10 + (S[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (neg) v = -v;
  if (i == digits || i != S.size() || v > INT_MAX || v < INT_MIN)
    throw EConvertError("'" + S + "' is not a valid integer value");
  return static_cast<int>(v);
}

int32_t HexToInt(const QString& S) {
  const std::u16string s = TrimBlanks(S.left(255)).toStdU16String();
  uint32_t result = 0;
  for (char16_t c : s) {
    result <<= 4;  // before the test: a text stopped by a bad character keeps the shift
    if (c >= u'0' && c <= u'9') {
      result |= static_cast<uint32_t>(c - u'0');
    } else if (c >= u'A' && c <= u'F') {
      result |= static_cast<uint32_t>(c - u'A' + 10);
    } else if (c >= u'a' && c <= u'f') {
      result |= static_cast<uint32_t>(c - u'a' + 10);
    } else {
      break;
    }
  }
  return static_cast<int32_t>(result);
}

void DateTimeToStrs(QString& DateStr, QString& TimeStr, const QDateTime& DT) {
  // Fixed layout, not the locale's: these texts become file names.
  const QDate d = DT.date();
  const QTime t = DT.time();
  auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  DateStr = two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.') +
            QString::number(d.year());
  TimeStr = two(t.hour()) + QLatin1Char('.') + two(t.minute()) + QLatin1Char('.') + two(t.second());
}

long double StrToFloatSafe(const QString& S) {
  const std::u16string s = TrimBlanks(S).toStdU16String();
  std::string text;
  text.reserve(s.size());
  for (char16_t c : s) {
    if (c >= 0x80) return 0;
    text.push_back(c == u',' ? '.' : static_cast<char>(c));
  }
  // Only sign, digits, one point and an exponent: no "inf", "nan" or hex.
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t numStart = i;
  int mantDigits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++mantDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++mantDigits;
  }
  if (mantDigits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    int expDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return 0;
  }
  if (i != n) return 0;
  long double v = 0;
  const auto r = std::from_chars(text.data() + numStart, text.data() + n, v);
  if (r.ec != std::errc() || r.ptr != text.data() + n) return 0;
  return (text[0] == '-') ? -v : v;
}

void ByteToHex(uint8_t B, QString& S) { S = ByteToHex(B); }

QString ByteToHex(uint8_t B) {
  static const char kDigits[] = "0123456789ABCDEF";
  const QChar pair[2] = {QLatin1Char(kDigits[B >> 4]), QLatin1Char(kDigits[B & 15])};
  return QString(pair, 2);
}

void GetExeDir(QString& S) { S = GetExeDir(); }

QString GetExeDir() {
  QString dir = QFileInfo(ProgramFilePath()).absolutePath();
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}
