#pragma once
// The calibration window's arithmetic without the window: the battery
// thresholds from one measurement, and the calibration record from the
// texts of its edits.
#include <QString>
#include <array>
#include <cstdint>

#include "worker/DevRecords.h"

// Raw battery readings of the four fixed voltages.
struct TBatPoints {
  int64_t vEMPTY = 0;     // 3.3 V
  int64_t vWARNING = 0;   // 3.5 V
  int64_t vRECHARGE = 0;  // 4.0 V
  int64_t vFULL = 0;      // 4.19 V
  bool operator==(const TBatPoints&) const = default;
};

enum class TBatCalc {
  Ok,
  ZeroVoltage,  // U is 0 (also an empty or non-numeric U)
  OutOfRange,   // the scale R / U is too large for a whole number
};

// k = R / U raw units per volt; each point is k times its voltage, all in
// 80-bit extended precision, rounded to the nearest integer with halves to
// the even neighbour. No byte range is applied here.
TBatCalc CalcBatPoints(int32_t R, long double U, TBatPoints& Out);

// Texts of the calibration edits in record order, and the four mode boxes
// (bits 0..3 of Mode).
struct TCalibrEdits {
  QString vEMPTY, vWARNING, vRECHARGE, vFULL, vCorPulse, vCorAvg, vFRQ_CORR;
  std::array<bool, 4> Mode{};
};

// The record to write: Current with the edits' values and the four mode
// bits; Mode bits 4..7 and Reserv stay as in Current. False with Error set
// when an edit is not an integer ("'x' is not a valid integer value") or
// lies outside its byte (0..255, -128..127 for vFRQ_CORR).
bool BuildHardInfo(const THardInfo& Current, const TCalibrEdits& Edits, THardInfo& Out,
                   QString& Error);
