#pragma once
// The band window's rows without the window: filling them from the settings
// and the device's configuration, moving them, stepping LED groups, putting
// names and order back into the settings, and building the configuration
// the device is sent.
#include <array>
#include <cstdint>

#include "app/AppSetup.h"
#include "worker/DevRecords.h"

// One row of the list.
struct TBand1 {
  int32_t nBand = 0;  // band shown in this row, 0..12
  int32_t nLed = 0;   // LED group 1..4
  TShortStr<64> Caption;
  bool Checked = false;  // the band is measured

  bool operator==(const TBand1& O) const {
    return nBand == O.nBand && nLed == O.nLed && Caption.Bytes == O.Caption.Bytes &&
           Checked == O.Checked;
  }
};

// The 13 rows in display order, row 0 at the top.
using TBand = std::array<TBand1, kBandCount>;
using TBandOrder = std::array<int32_t, kSetupBands>;

// The lowest band number shown in Row, 0 when none is.
int BandOfRow(const TBandOrder& Order, int Row);

// The rows as the window shows them when it opens: names and order from the
// settings, LED groups from the band table (4 for all in box mode), and the
// bands the device measures now ticked with their LED groups. A channel
// whose band number or display row lies outside 0..12 ticks no row.
TBand FillBands(const TAppSetup& Setup, const TDevInfo& Info, bool SkatMode);

// Each returns false, changing nothing, for a row it does not apply to
// (-1 included). Up and down exchange whole rows.
bool MoveUp(TBand& Band, int Row);
bool MoveDown(TBand& Band, int Row);
// 1, 2, 3, 4, 1 ...; always 4 in box mode.
bool NextLed(TBand& Band, int Row, bool SkatMode);

// Row of each band: the first row from the top showing it, else row 0.
std::array<int, kBandCount> RowsOfBands(const TBand& Band);

// Names and display order of the rows into the settings.
void CommitBands(const TBand& Band, TAppSetup& Setup);

// The configuration for the bands switched on: their distinct frequencies in
// ascending order, one channel per band in band-number order pointing at its
// first and last frequency. Everything beyond the new counts is kept from
// Current. In box mode every channel gets LED group 4.
TDevInfo BuildDevInfo(const TDevInfo& Current, const std::array<bool, kBandCount>& On,
                      const std::array<int32_t, kBandCount>& Led, bool SkatMode);
// The same from the rows.
TDevInfo BuildDevInfo(const TDevInfo& Current, const TBand& Band, bool SkatMode);
