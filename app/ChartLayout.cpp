/*
 * Turns per-channel sort keys into a display order, lays that order out as a grid of fractional
 * rectangles, and scales each rectangle to pixels with half-even rounding.
 */
#include "app/ChartLayout.h"

#include <cmath>

std::vector<int> DisplayOrder(const std::vector<int>& Keys) {
  int n = int(Keys.size());
  int shown = n < kMaxShown ? n : kMaxShown;
  std::vector<bool> taken(n, false);
  std::vector<int> order;
  order.reserve(shown);
  // Each position takes the smallest untaken key; the strict < keeps the lower channel number on a
  // tie.
  for (int k = 0; k < shown; ++k) {
    int best = -1;
    for (int j = 0; j < n; ++j)
      if (!taken[j] && (best < 0 || Keys[j] < Keys[best])) best = j;
    taken[best] = true;
    order.push_back(best);
  }
  return order;
}

std::vector<TScopePos> GridLayout(const std::vector<int>& Order, int Channels, int GraphInRow) {
  std::vector<TScopePos> pos(Channels > 0 ? Channels : 0);
  int n = int(Order.size());
  if (n == 0) return pos;
  int g = GraphInRow < 1 ? 1 : GraphInRow;
  // Rows round up: 5 charts at 2 per row give 3 rows of height 1/3, the last row holding one chart
  // of full width.
  int rows = n / g + (n % g != 0 ? 1 : 0);
  long double rowHeight = 1.0L / rows;
  int p = 0;
  for (int r = 0; r < rows; ++r) {
    int c = (n - p < g) ? n - p : g;
    long double colWidth = 1.0L / c;
    for (int j = 0; j < c; ++j, ++p) {
      int ch = Order[p];
      // A channel outside 0..Channels-1 is skipped but still uses up its grid cell, because p
      // advances in the loop header.
      if (ch < 0 || ch >= Channels) continue;
      pos[ch] = {r * rowHeight, j * colWidth, rowHeight, colWidth};
    }
  }
  return pos;
}

int RoundHalfEven(long double V) {
  long double r = std::nearbyint(V);  // the default rounding mode: halves to even
  if (r > 2147483647.0L) return 2147483647;
  if (r < -2147483648.0L) return -2147483647 - 1;
  return int(r);
}

QRect ScopeRect(const TScopePos& P, int W, int H, int Top0) {
  return QRect(RoundHalfEven(W * P.Left), RoundHalfEven(H * P.Top) + Top0,
               RoundHalfEven(W * P.Width), RoundHalfEven(H * P.Height));
}
