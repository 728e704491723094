/*
 * Builds the constant table of the 13 bands once, on first use, and looks up a band's caption by
 * its number. MakeTable lists the rows in BandId order, so a row's index equals its BandId.
 * BandCaption relies on that when it indexes the table by band number.
 */
#include "worker/BandTable.h"

#include <initializer_list>

namespace {

// Copies the frequency list into the fixed 22-slot Frq array and stores its count in FrqSize; a
// list must hold at most kMaxChanels entries, and the longest here (FM) holds six.
TBandInfo1 Row(uint8_t Id, const char* Caption, bool Pulse, std::initializer_list<uint16_t> Frq,
               uint8_t nLed) {
  TBandInfo1 R;
  R.BandId = Id;
  R.Caption = Caption;
  R.Pulse = Pulse;
  R.FrqSize = static_cast<uint8_t>(Frq.size());
  int i = 0;
  for (uint16_t F : Frq) R.Frq[i++] = F;
  R.nLed = nLed;
  return R;
}

TBandInfo MakeTable() {
  constexpr bool kPulse = true;
  constexpr bool kAverage = false;
  return TBandInfo{
      Row(0, "GSM850", kPulse, {837}, 1),
      Row(1, "LTE800-B20", kAverage, {847}, 3),
      Row(2, "EGSM900", kPulse, {898}, 1),
      Row(3, "WCDMA900-B8 / LTE900-B8", kAverage, {898}, 2),
      Row(4, "DCS1800", kPulse, {1730, 1765}, 1),
      Row(5, "WCDMA1800-B3 / LTE1800-B3", kAverage, {1730, 1765}, 2),
      Row(6, "PCS1900", kPulse, {1870, 1890}, 1),
      Row(7, "DECT", kPulse, {1890}, 4),
      Row(8, "WCDMA2100-B1 / LTE2100-B1", kAverage, {1940, 1960}, 2),
      Row(9, "WiFi / Bluetooth", kPulse, {2420, 2465}, 4),
      Row(10, "LTE2600-B7", kAverage, {2520, 2550}, 3),
      Row(11, "FM", kAverage, {300, 340, 380, 420, 460, 500}, 4),
      Row(12, "LTE450", kAverage, {460}, 3),
  };
}

}  // namespace

// The function-local static is built on the first call, and every later call returns the same
// object.
const TBandInfo& BandTable() {
  static const TBandInfo Table = MakeTable();
  return Table;
}

std::string BandCaption(int Band) {
  // A number outside 0..12, such as -1 or 13, gives an empty caption instead of indexing past the
  // table.
  if (Band < 0 || Band >= kBandCount) return {};
  return BandTable()[Band].Caption;
}
