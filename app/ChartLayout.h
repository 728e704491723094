#pragma once
// Where the charts go: the display order of the channels and the grid of
// relative rectangles, and their conversion to pixels.
#include <QRect>
#include <array>
#include <vector>

// One chart's rectangle as fractions (0..1) of the chart area.
struct TScopePos {
  long double Top = 0, Left = 0, Height = 0, Width = 0;
};

constexpr int kMaxShown = 13;  // display positions: one per band

// Display order: entry k is the channel shown at position k, the channel
// with the k-th smallest key; equal keys keep channel order. Only the first
// min(n, 13) positions exist.
std::vector<int> DisplayOrder(const std::vector<int>& Keys);

// Grid of GraphInRow charts per row for the channels in Order (display
// order); the last row may hold fewer, wider charts. Result is indexed by
// channel; channels not in Order keep an empty rectangle. GraphInRow below 1
// counts as 1.
std::vector<TScopePos> GridLayout(const std::vector<int>& Order, int Channels, int GraphInRow);

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(long double V);

// Pixels of one chart in a chart area W x H that begins at y = Top0.
QRect ScopeRect(const TScopePos& P, int W, int H, int Top0);
