// The plot picture against a reference worked out here from what a line's
// pixels are, not from the picture's own drawing: the chart's other tests
// compare the picture with itself drawn at once, where a fault shared by
// both draws cancels out. The segments cross the picture's edges and the
// edges of the part drawn anew, where the drawing clips.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/TracePicture.h"

namespace {

const QSize kSize(40, 20);
const QRgb kBlack = qRgb(0, 0, 0), kLime = qRgb(0, 255, 0), kCursor = qRgb(255, 64, 64);

// A + (B - A) * K / N to the nearest integer, halves towards B.
int Nearest(int A, int B, int K, int N) {
  const double v = A + double((B - A) * K) / N;
  return B >= A ? int(std::floor(v + 0.5)) : int(std::ceil(v - 0.5));
}

// The pixels of the segment from A to B, both ends included: one per step
// along its longer axis, on the straight line, rounded to the nearest pixel.
std::vector<QPoint> SegmentPixels(QPoint A, QPoint B) {
  const int dx = std::abs(B.x() - A.x()), dy = std::abs(B.y() - A.y()), n = std::max(dx, dy);
  std::vector<QPoint> out;
  for (int k = 0; k <= n; ++k) {
    if (n == 0)
      out.push_back(A);
    else if (dx >= dy)
      out.emplace_back(A.x() + (B.x() > A.x() ? k : -k), Nearest(A.y(), B.y(), k, n));
    else
      out.emplace_back(Nearest(A.x(), B.x(), k, n), A.y() + (B.y() > A.y() ? k : -k));
  }
  return out;
}

// A point further off than the picture's reach moves to the nearest point
// within it.
QPoint InReach(QPoint P, QSize S) {
  const int r = TTracePicture::kReach;
  return QPoint(std::clamp(P.x(), -r * S.width(), (r + 1) * S.width()),
                std::clamp(P.y(), -r * S.height(), (r + 1) * S.height()));
}

struct TDraw {
  QRect Clip;
  std::vector<QPoint> Points;
  int CursorRow;
  bool Solid;
};

// What a draw leaves in the picture: the clip black, then the line, then the
// cursor, dashed 4 on and 2 off counted from the picture's left edge; all
// outside the clip as it was.
void DrawReference(QImage& Img, const TDraw& D) {
  const QRect clip = D.Clip & Img.rect();
  const auto set = [&](QPoint P, QRgb C) {
    if (clip.contains(P)) Img.setPixel(P, C);
  };
  for (int y = clip.top(); y <= clip.bottom(); ++y)
    for (int x = clip.left(); x <= clip.right(); ++x) Img.setPixel(x, y, kBlack);
  for (size_t i = 1; i < D.Points.size(); ++i)
    for (QPoint p :
         SegmentPixels(InReach(D.Points[i - 1], Img.size()), InReach(D.Points[i], Img.size())))
      set(p, kLime);
  for (int x = 0; x < Img.width(); ++x)
    if (D.Solid || x % 6 < 4) set(QPoint(x, D.CursorRow), kCursor);
}

// Empty when equal; else the count of differing pixels and the first few.
std::string Differences(const QImage& Got, const QImage& Want) {
  if (Got.size() != Want.size()) return "sizes differ";
  std::ostringstream os;
  int n = 0;
  for (int y = 0; y < Want.height(); ++y)
    for (int x = 0; x < Want.width(); ++x) {
      const QRgb g = Got.pixel(x, y) | 0xFF000000u, w = Want.pixel(x, y);
      if (g == w) continue;
      if (n++ < 8)
        os << " (" << x << "," << y << ") is " << std::hex << g << " not " << w << std::dec;
    }
  if (n == 0) return {};
  return std::to_string(n) + " pixels differ:" + os.str();
}

struct TLines {
  const char* Name;
  std::vector<QPoint> Points;  // in picture pixels, picture of kSize
  int CursorRow = -1;
  bool Solid = false;
};
void PrintTo(const TLines& c, std::ostream* os) { *os << c.Name; }

// The line drawn whole, then parts of it drawn anew with the line moved (as
// a poll moves it): each time the picture must equal the reference.
class TracePictureReference : public ::testing::TestWithParam<TLines> {};

TEST_P(TracePictureReference, EqualsTheLinesPixels) {
  const TLines& c = GetParam();
  TTracePicture picture;
  picture.Resize(kSize);
  QImage want(kSize, QImage::Format_RGB32);
  want.fill(kBlack);
  std::vector<QPoint> moved(c.Points.rbegin(), c.Points.rend());
  for (QPoint& p : moved) p += QPoint(2, 3);
  const std::vector<TDraw> draws{
      {QRect(QPoint(0, 0), kSize), c.Points, c.CursorRow, c.Solid},
      {QRect(10, 4, 16, 11), moved, c.CursorRow, c.Solid},     // inside
      {QRect(30, 0, 10, 20), c.Points, c.CursorRow, c.Solid},  // at the right edge
      {QRect(-5, -5, 20, 13), moved, c.CursorRow, !c.Solid},   // beyond the top left
      {QRect(7, 13, 40, 30), c.Points, c.CursorRow, c.Solid},  // beyond the bottom right
  };
  for (const TDraw& d : draws) {
    picture.Draw(d.Clip, d.Points.data(), int(d.Points.size()), d.CursorRow, d.Solid);
    DrawReference(want, d);
    const std::string diff = Differences(picture.Image(), want);
    EXPECT_TRUE(diff.empty()) << "part " << d.Clip.x() << "," << d.Clip.y() << " " << d.Clip.width()
                              << "x" << d.Clip.height() << ": " << diff;
  }
}

std::vector<QPoint> Wandering() {
  std::vector<QPoint> out;
  for (int x = 0; x < kSize.width(); ++x) out.emplace_back(x, (x * 37) % 50 - 15);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TracePictureReference,
    ::testing::Values(
        // Crossing edges of the picture and of the parts.
        TLines{"CornerToCornerThroughTopAndBottom", {{0, 19}, {13, -4}, {26, 23}, {39, 0}}, 0},
        TLines{"FlatEdgeToEdge", {{0, 5}, {39, 8}}, 19},
        TLines{"SteepThroughTopAndBottom", {{20, -15}, {23, 35}}, 7, true},
        TLines{"AboveTheTopToTheRightEdge", {{33, -6}, {39, 10}}},
        TLines{"BelowTheBottomToTheLeftEdge", {{8, 27}, {0, 12}}, 12},
        TLines{"BeyondTheRight", {{33, 2}, {61, 12}}},
        TLines{"DiagonalThroughACorner", {{-5, 25}, {25, -5}}},
        TLines{"FromBeyondTheReach", {{-130, 3}, {6, 17}, {15, 2}, {18, 300}}},
        TLines{"WanderingOverAndUnder", Wandering(), 10},
        // Ends one pixel beyond an edge of the picture or, moved, of a part:
        // all but that pixel lies inside.
        TLines{"OnePastTheRightEdge", {{30, 8}, {40, 11}}},
        TLines{"FromOnePastTheLeftEdge", {{-1, 6}, {9, 3}}},
        TLines{"OnePastTheBottomOfAPart", {{10, 3}, {18, 12}}},
        TLines{"FromOneAboveTheTopOfAPart", {{13, 0}, {20, 8}}, 2, true},
        // On the picture's outermost row or column.
        TLines{"AlongTheTopRow", {{-4, 0}, {20, 0}}},
        TLines{"AlongTheBottomFromBeyondTheLeft", {{-9, 19}, {12, 19}}},
        TLines{"DownTheLeftEdge", {{0, -5}, {0, 25}}},
        TLines{"UpTheRightEdge", {{39, 25}, {39, -3}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
