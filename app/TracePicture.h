#pragma once
// The plot of a level chart as a picture: black, the level line in lime and
// the threshold cursor on top, drawn pixel by pixel into an image of the
// plot's size. Only a changed part is drawn again; each segment's pixels
// depend on its two ends alone, so a part drawn again equals the same part
// of a picture drawn whole. (The painter's line drawing cost more than the
// rest of the window together, for 13 lines of 300 points on every poll.)
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>

class TTracePicture {
 public:
  // Points may lie this far beyond the picture (in widths and heights):
  // where one lies further the line is drawn towards the nearest such point.
  static constexpr int kReach = 2;

  // A new size: the picture is black until drawn.
  void Resize(QSize Size);
  QSize Size() const { return image_.size(); }
  const QImage& Image() const { return image_; }

  // Draws the part Clip (picture pixels) anew: black, the line through
  // Points[0..Count-1], and the cursor along row CursorRow (none when it is
  // outside the picture), dashed 4 on, 2 off from the left unless Solid.
  void Draw(QRect Clip, const QPoint* Points, int Count, int CursorRow, bool Solid);

  // Keeps a point within the reach of a picture of Size.
  static QPoint Reachable(QPoint P, QSize Size) {
    const int w = Size.width() > 0 ? Size.width() : 1, h = Size.height() > 0 ? Size.height() : 1;
    const int x = P.x(), y = P.y();
    return QPoint(x < -kReach * w ? -kReach * w : x > (kReach + 1) * w ? (kReach + 1) * w : x,
                  y < -kReach * h ? -kReach * h : y > (kReach + 1) * h ? (kReach + 1) * h : y);
  }

 private:
  // The pixels of the picture that a Draw may set.
  struct TCanvas {
    uchar* Bits;
    qsizetype Bpl;
    int Left, Top, Right, Bottom;
    uint32_t* Row(int Y) const { return reinterpret_cast<uint32_t*>(Bits + Y * Bpl); }
    void Line(QPoint A, QPoint B);
  };
  QImage image_;
};
