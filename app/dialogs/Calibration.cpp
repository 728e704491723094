/*
 * Computations behind the calibration dialog: battery thresholds scaled from one reading, and
 * validation of the edit texts into a device record. Both functions write their output only on
 * success and leave Out untouched otherwise.
 */
#include "app/dialogs/Calibration.h"

#include <cmath>

#include "link/DeviceLink.h"
#include "link/MyProcs.h"

namespace {

// The largest magnitude a 64-bit integer holds, as long double (2^63).
constexpr long double kInt64Limit = 9223372036854775808.0L;

bool RoundToInt64(long double V, int64_t& Out) {
  if (!std::isfinite(V)) return false;
  // nearbyintl rounds with the current mode: to nearest, halves to even.
  const long double r = std::nearbyintl(V);
  // The upper bound 2^63 is excluded and -2^63 is allowed, matching int64_t, so the cast below
  // always fits.
  if (r >= kInt64Limit || r < -kInt64Limit) return false;
  Out = static_cast<int64_t>(r);
  return true;
}

}  // namespace

TBatCalc CalcBatPoints(int32_t R, long double U, TBatPoints& Out) {
  if (U == 0.0L || !std::isfinite(U)) return TBatCalc::ZeroVoltage;
  const long double k = static_cast<long double>(R) / U;
  TBatPoints p;
  // Evaluation stops at the first point that does not fit. Because p is local, Out keeps its old
  // contents on OutOfRange.
  if (!RoundToInt64(k * 3.3L, p.vEMPTY) || !RoundToInt64(k * 3.5L, p.vWARNING) ||
      !RoundToInt64(k * 4.0L, p.vRECHARGE) || !RoundToInt64(k * 4.19L, p.vFULL))
    return TBatCalc::OutOfRange;
  Out = p;
  return TBatCalc::Ok;
}

bool BuildHardInfo(const THardInfo& Current, const TCalibrEdits& Edits, THardInfo& Out,
                   QString& Error) {
  struct TField {
    // Refers to the caller's edit text, so a field must not outlive Edits.
    const QString& Text;
    const char* Name;
    int Min, Max;
    int Value;
  };
  std::array<TField, 7> fields = {{
      {Edits.vEMPTY, "vEMPTY", 0, 255, 0},
      {Edits.vWARNING, "vWARNING", 0, 255, 0},
      {Edits.vRECHARGE, "vRECHARGE", 0, 255, 0},
      {Edits.vFULL, "vFULL", 0, 255, 0},
      {Edits.vCorPulse, "vCorPulse", 0, 255, 0},
      {Edits.vCorAvg, "vCorAvg", 0, 255, 0},
      {Edits.vFRQ_CORR, "vFRQ_CORR", -128, 127, 0},
  }};
  // Fields are parsed in record order, and the first bad one is reported. A vFRQ_CORR of 128 fails
  // here even though it would fit an unsigned byte.
  for (TField& f : fields) {
    try {
      f.Value = StrToInt(f.Text.toStdString());
    } catch (const EConvertError& e) {
      Error = QString::fromStdString(e.what());
      return false;
    }
    // A value outside the byte would reach the device as its low 8 bits.
    if (f.Value < f.Min || f.Value > f.Max) {
      Error = QStringLiteral("Значение %1 = %2 вне пределов %3..%4.")
                  .arg(QLatin1String(f.Name))
                  .arg(f.Value)
                  .arg(f.Min)
                  .arg(f.Max);
      return false;
    }
  }
  THardInfo h = Current;
  h.vEMPTY = uint8_t(fields[0].Value);
  h.vWARNING = uint8_t(fields[1].Value);
  h.vRECHARGE = uint8_t(fields[2].Value);
  h.vFULL = uint8_t(fields[3].Value);
  h.vCorPulse = uint8_t(fields[4].Value);
  h.vCorAvg = uint8_t(fields[5].Value);
  h.vFRQ_CORR = int8_t(fields[6].Value);
  // Only bits 0..3 are set here, from the four mode boxes.
  for (uint8_t bit = 0; bit < 4; ++bit) SetBitState(h.Mode, bit, Edits.Mode[bit]);
  Out = h;
  return true;
}
