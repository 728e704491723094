/*
 * Converts between three forms of band data. The settings map each band to a row (BandOrder) and
 * hold its caption, TBand lists the rows in display order, and TDevInfo is the device
 * configuration. FillBands builds rows from the settings and the device, and MoveUp, MoveDown and
 * NextLed edit them. CommitBands and BuildDevInfo go back from rows to bands through RowsOfBands.
 */
#include "app/dialogs/BandRows.h"

#include <algorithm>
#include <utility>

#include "worker/BandTable.h"

namespace {

bool IsRow(int Row) { return Row >= 0 && Row < kBandCount; }

}  // namespace

// Linear search, so when several bands claim the same row the lowest band number wins. A row
// claimed by no band yields band 0.
int BandOfRow(const TBandOrder& Order, int Row) {
  for (int b = 0; b < kBandCount; ++b)
    if (Order[b] == Row) return b;
  return 0;
}

TBand FillBands(const TAppSetup& Setup, const TDevInfo& Info, bool SkatMode) {
  const TBandInfo& table = BandTable();
  TBand band;
  // Every row starts unticked with the band table's LED group, and the device's channels then
  // override it.
  for (int r = 0; r < kBandCount; ++r) {
    const int b = BandOfRow(Setup.BandOrder, r);
    band[r].nBand = b;
    band[r].Caption = Setup.BandCaption[b];
    band[r].Checked = false;
    band[r].nLed = SkatMode ? 4 : table[b].nLed;
  }
  // The channel count is clamped to kMaxChanels so a bad Size cannot read past Ch.
  const int channels = Info.Chanels.Size < kMaxChanels ? Info.Chanels.Size : kMaxChanels;
  for (int j = 0; j < channels; ++j) {
    const TChanelInfo& ch = Info.Chanels.Ch[j];
    if (!ch.KnownBand()) continue;
    const int r = Setup.BandOrder[ch.BandId];
    // A band whose stored row lies outside 0..12 ticks nothing.
    if (!IsRow(r)) continue;
    band[r].nLed = ch.nLed;
    band[r].Checked = true;
  }
  return band;
}

bool MoveUp(TBand& Band, int Row) {
  if (Row < 1 || Row >= kBandCount) return false;
  std::swap(Band[Row], Band[Row - 1]);
  return true;
}

bool MoveDown(TBand& Band, int Row) {
  if (Row < 0 || Row >= kBandCount - 1) return false;
  std::swap(Band[Row], Band[Row + 1]);
  return true;
}

bool NextLed(TBand& Band, int Row, bool SkatMode) {
  if (!IsRow(Row)) return false;
  int32_t& led = Band[Row].nLed;
  if (SkatMode)
    led = 4;
  else
    led = led + 1 > 4 ? 1 : led + 1;
  return true;
}

std::array<int, kBandCount> RowsOfBands(const TBand& Band) {
  std::array<int, kBandCount> rows{};
  for (int b = 0; b < kBandCount; ++b) {
    // A band missing from every row maps to row 0.
    rows[b] = 0;
    for (int r = 0; r < kBandCount; ++r)
      if (Band[r].nBand == b) {
        rows[b] = r;
        break;
      }
  }
  return rows;
}

void CommitBands(const TBand& Band, TAppSetup& Setup) {
  const std::array<int, kBandCount> rows = RowsOfBands(Band);
  for (int b = 0; b < kBandCount; ++b) {
    Setup.BandCaption[b] = Band[rows[b]].Caption;
    // BandOrder gets the inverse of the row list: for each band, the row it now shows in.
    Setup.BandOrder[b] = rows[b];
  }
}

TDevInfo BuildDevInfo(const TDevInfo& Current, const std::array<bool, kBandCount>& On,
                      const std::array<int32_t, kBandCount>& Led, bool SkatMode) {
  const TBandInfo& table = BandTable();
  TDevInfo di = Current;
  TFrqs& f = di.Frqs;
  f.Size = 0;
  for (int b = 0; b < kBandCount; ++b) {
    if (!On[b]) continue;
    for (int k = 0; k < table[b].FrqSize; ++k) {
      const uint16_t v = table[b].Frq[k];
      // The 13 bands have 19 distinct frequencies, so the list never fills.
      if (std::find(f.Frq.begin(), f.Frq.begin() + f.Size, v) == f.Frq.begin() + f.Size &&
          f.Size < kMaxChanels)
        f.Frq[f.Size++] = v;
    }
  }
  const auto used = f.Frq.begin() + f.Size;
  // Sorted before any index is taken, so FrqFirst and FrqLast point into the ascending list.
  std::sort(f.Frq.begin(), used);
  auto indexOf = [&f, used](uint16_t v) {
    const auto at = std::find(f.Frq.begin(), used, v);
    // A frequency not found gives index 0.
    return at == used ? uint8_t(0) : uint8_t(at - f.Frq.begin());
  };

  TChanelsInfo& c = di.Chanels;
  c.Size = 0;
  for (int b = 0; b < kBandCount; ++b) {
    if (!On[b]) continue;
    TChanelInfo& ch = c.Ch[c.Size++];
    ch.BandId = table[b].BandId;
    ch.Pulse = table[b].Pulse ? 1 : 0;
    ch.nLed = SkatMode ? 4 : uint8_t(Led[b]);
    ch.FrqFirst = indexOf(table[b].Frq[0]);
    // The first and last table frequencies bound the band. For example, if they sort to positions
    // 2 and 4, FrqFirst is 2 and FrqLast is 4.
    ch.FrqLast = indexOf(table[b].Frq[table[b].FrqSize - 1]);
  }
  return di;
}

TDevInfo BuildDevInfo(const TDevInfo& Current, const TBand& Band, bool SkatMode) {
  const std::array<int, kBandCount> rows = RowsOfBands(Band);
  std::array<bool, kBandCount> on{};
  std::array<int32_t, kBandCount> led{};
  for (int b = 0; b < kBandCount; ++b) {
    // Each band's on flag and LED group are read from the row that shows it.
    on[b] = Band[rows[b]].Checked;
    led[b] = Band[rows[b]].nLed;
  }
  return BuildDevInfo(Current, on, led, SkatMode);
}
