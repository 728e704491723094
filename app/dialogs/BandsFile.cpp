/*
 * Converts the band window's settings record to and from a fixed-size little-endian byte image.
 * ToBytes writes the rows, then the band captions, then three pad bytes, then the display order.
 * FromBytes reads the same offsets into a scratch record, checks it, and copies it to the caller
 * only when every check passes. PermutationProblem does both permutation checks: the band numbers
 * in the rows and the order table.
 */
#include "app/dialogs/BandsFile.h"

#include <algorithm>

#include "app/LittleEndian.h"
#include "app/SetupFile.h"

namespace {

// Offsets of the record and of one row in it.
constexpr int kRows = 0, kRowSize = 76, kCaptions = 988, kCaptionSize = 65, kPad = 1833,
              kPadSize = 3, kOrder = 1836;
// Row layout: two 32-bit integers at 0 and 4, a 65-byte caption from 8 to 73, the checked byte at
// 73 and two pad bytes, 76 bytes in all. Thirteen such rows end at 988, where kCaptions starts.
constexpr int kRowBand = 0, kRowLed = 4, kRowCaption = 8, kRowChecked = 73, kRowPad = 74;

// Copies the whole Bytes array, including the length byte, so unused characters go to the file as
// they are held.
void PutStr(uint8_t* p, const TShortStr<64>& S) { std::copy(S.Bytes.begin(), S.Bytes.end(), p); }

void GetStr(const uint8_t* p, TShortStr<64>& S) { std::copy(p, p + kCaptionSize, S.Bytes.begin()); }

// Text of the first problem with a permutation of 0..12, empty when none.
template <typename Get>
QString PermutationProblem(Get Value, const QString& What) {
  // Each value is range-checked before it indexes seen. For values 2, 0, 2, the third one is
  // reported as a repeat of 2.
  std::array<bool, kBandCount> seen{};
  for (int i = 0; i < kBandCount; ++i) {
    const int32_t v = Value(i);
    if (v < 0 || v >= kBandCount)
      return QStringLiteral("%1 %2: значение %3 вне пределов 0..12.").arg(What).arg(i).arg(v);
    if (seen[v]) return QStringLiteral("%1 %2: значение %3 повторяется.").arg(What).arg(i).arg(v);
    seen[v] = true;
  }
  return {};
}

}  // namespace

QByteArray TBandsFile::ToBytes() const {
  QByteArray out(kSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  for (int r = 0; r < kBandCount; ++r) {
    uint8_t* row = p + kRows + r * kRowSize;
    PutI32(row + kRowBand, Band[r].nBand);
    PutI32(row + kRowLed, Band[r].nLed);
    PutStr(row + kRowCaption, Band[r].Caption);
    row[kRowChecked] = Band[r].Checked ? 1 : 0;
    row[kRowPad] = row[kRowPad + 1] = 0;
  }
  for (int b = 0; b < kSetupBands; ++b) PutStr(p + kCaptions + b * kCaptionSize, BandCaption[b]);
  std::fill(p + kPad, p + kPad + kPadSize, uint8_t(0));
  for (int b = 0; b < kSetupBands; ++b) PutI32(p + kOrder + 4 * b, BandOrder[b]);
  return out;
}

QString TBandsFile::FromBytes(const QByteArray& Bytes, TBandsFile& Out) {
  if (Bytes.size() < kSize)
    return QStringLiteral("Файл короче %1 байт (%2 байт).").arg(kSize).arg(Bytes.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Bytes.constData());
  // Everything is read into f first, so Out changes only after the last check below has passed.
  TBandsFile f;
  for (int r = 0; r < kBandCount; ++r) {
    const uint8_t* row = p + kRows + r * kRowSize;
    f.Band[r].nBand = GetI32(row + kRowBand);
    f.Band[r].nLed = GetI32(row + kRowLed);
    GetStr(row + kRowCaption, f.Band[r].Caption);
    f.Band[r].Checked = row[kRowChecked] != 0;
  }
  for (int b = 0; b < kSetupBands; ++b) GetStr(p + kCaptions + b * kCaptionSize, f.BandCaption[b]);
  for (int b = 0; b < kSetupBands; ++b) f.BandOrder[b] = GetI32(p + kOrder + 4 * b);

  QString problem = PermutationProblem([&](int r) { return f.Band[r].nBand; },
                                       QStringLiteral("Номер диапазона в строке"));
  if (!problem.isEmpty()) return problem;
  // Checks run in a fixed order and only the first failure is reported: row band numbers, then
  // each row's LED and caption length, then the band captions, then the order.
  for (int r = 0; r < kBandCount; ++r) {
    if (f.Band[r].nLed < 1 || f.Band[r].nLed > 4)
      return QStringLiteral("Светодиод в строке %1: значение %2 вне пределов 1..4.")
          .arg(r)
          .arg(f.Band[r].nLed);
    if (f.Band[r].Caption.Bytes[0] > TShortStr<64>::kMax)
      return QStringLiteral("Название в строке %1: длина %2 больше 64.")
          .arg(r)
          .arg(f.Band[r].Caption.Bytes[0]);
  }
  for (int b = 0; b < kSetupBands; ++b)
    if (f.BandCaption[b].Bytes[0] > TShortStr<64>::kMax)
      return QStringLiteral("Название диапазона %1: длина %2 больше 64.")
          .arg(b)
          .arg(f.BandCaption[b].Bytes[0]);
  problem = PermutationProblem([&](int b) { return f.BandOrder[b]; },
                               QStringLiteral("Порядок диапазона"));
  if (!problem.isEmpty()) return problem;
  Out = f;
  return {};
}

QString DefaultBandsFilePath() { return SetupDir() + QStringLiteral("DEF_BANDS.SETUP"); }
