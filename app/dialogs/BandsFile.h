#pragma once
// The band list file "DEF_BANDS.SETUP": one 1888-byte record of the band
// window's rows, the band names and the display order, little-endian, with
// no signature. Written and read by the band window's service buttons.
#include <QByteArray>
#include <QString>
#include <array>

#include "app/dialogs/BandRows.h"

struct TBandsFile {
  static constexpr int kSize = 1888;
  TBand Band;                                          // rows in display order
  std::array<TShortStr<64>, kSetupBands> BandCaption;  // by band number
  TBandOrder BandOrder{};                              // by band number

  // Padding bytes are written as zeros.
  QByteArray ToBytes() const;
  // Reads the first kSize bytes. Returns an empty text when the record is
  // whole and every value lies where the program relies on it (rows showing
  // each band once, LED groups 1..4, name lengths up to 64, an order that is
  // a permutation of 0..12); otherwise a text saying what is wrong, and Out
  // is left alone.
  static QString FromBytes(const QByteArray& Bytes, TBandsFile& Out);
};

// SetupDir() + "DEF_BANDS.SETUP": beside the settings file.
QString DefaultBandsFilePath();
