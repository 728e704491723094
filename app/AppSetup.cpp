#include "app/AppSetup.h"

#include <QDir>
#include <QFile>

#include "app/Cp1251.h"
#include "app/LittleEndian.h"

namespace {

// Offsets of the stored record.
constexpr int kTop = 0, kLeft = 4, kWidth = 8, kHeight = 12, kWindowState = 16, kStartWin = 17,
              kStartHide = 18, kPowerApp = 19, kKeepLog = 20, kNewLog = 21, kEnaMessages = 22,
              kPad23 = 23, kGraphInRow = 24, kLogFileName = 28, kLogFileDir = 157,
              kBandCaption = 413, kCaptionSize = 65, kPad1258 = 1258, kBandOrder = 1260;

// The longest name of a file in a folder (NAME_MAX), in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

}  // namespace

template <int N>
QString TShortStr<N>::Text() const {
  return Cp1251::Decode(Bytes.data() + 1, Length());
}

template <int N>
void TShortStr<N>::SetText(const QString& Text) {
  QByteArray b = Cp1251::Encode(Text);
  int n = b.size() > N ? N : int(b.size());
  Bytes[0] = uint8_t(n);
  for (int i = 0; i < n; ++i) Bytes[1 + i] = uint8_t(b[i]);
}

template struct TShortStr<64>;
template struct TShortStr<128>;
template struct TShortStr<255>;

void TAppSetup::ToBytes(uint8_t* Out) const {
  PutI32(Out + kTop, Top);
  PutI32(Out + kLeft, Left);
  PutI32(Out + kWidth, Width);
  PutI32(Out + kHeight, Height);
  Out[kWindowState] = WindowState;
  Out[kStartWin] = StartWin.Raw();
  Out[kStartHide] = StartHide.Raw();
  Out[kPowerApp] = PowerApp.Raw();
  Out[kKeepLog] = KeepLog.Raw();
  Out[kNewLog] = NewLog.Raw();
  Out[kEnaMessages] = EnaMessages.Raw();
  Out[kPad23] = Pad23;
  PutI32(Out + kGraphInRow, GraphInRow);
  std::copy(LogFileName.Bytes.begin(), LogFileName.Bytes.end(), Out + kLogFileName);
  std::copy(LogFileDir.Bytes.begin(), LogFileDir.Bytes.end(), Out + kLogFileDir);
  for (int b = 0; b < kSetupBands; ++b)
    std::copy(BandCaption[b].Bytes.begin(), BandCaption[b].Bytes.end(),
              Out + kBandCaption + b * kCaptionSize);
  Out[kPad1258] = Pad1258[0];
  Out[kPad1258 + 1] = Pad1258[1];
  for (int b = 0; b < kSetupBands; ++b) PutI32(Out + kBandOrder + 4 * b, BandOrder[b]);
}

TAppSetup TAppSetup::FromBytes(const uint8_t* In) {
  TAppSetup s;
  s.Top = GetI32(In + kTop);
  s.Left = GetI32(In + kLeft);
  s.Width = GetI32(In + kWidth);
  s.Height = GetI32(In + kHeight);
  s.WindowState = In[kWindowState];
  s.StartWin.SetRaw(In[kStartWin]);
  s.StartHide.SetRaw(In[kStartHide]);
  s.PowerApp.SetRaw(In[kPowerApp]);
  s.KeepLog.SetRaw(In[kKeepLog]);
  s.NewLog.SetRaw(In[kNewLog]);
  s.EnaMessages.SetRaw(In[kEnaMessages]);
  s.Pad23 = In[kPad23];
  s.GraphInRow = GetI32(In + kGraphInRow);
  std::copy(In + kLogFileName, In + kLogFileName + 129, s.LogFileName.Bytes.begin());
  std::copy(In + kLogFileDir, In + kLogFileDir + 256, s.LogFileDir.Bytes.begin());
  for (int b = 0; b < kSetupBands; ++b) {
    const uint8_t* p = In + kBandCaption + b * kCaptionSize;
    std::copy(p, p + kCaptionSize, s.BandCaption[b].Bytes.begin());
  }
  s.Pad1258 = {In[kPad1258], In[kPad1258 + 1]};
  for (int b = 0; b < kSetupBands; ++b) s.BandOrder[b] = GetI32(In + kBandOrder + 4 * b);
  return s;
}

TAppSetup DefaultAppSetup(const std::array<QString, kSetupBands>& Captions, int Width, int Height) {
  TAppSetup s;
  s.Width = Width;
  s.Height = Height;
  s.GraphInRow = 2;
  for (int b = 0; b < kSetupBands; ++b) s.BandCaption[b].SetText(Captions[b]);
  s.BandOrder = kDefaultBandOrder;
  return s;
}

// The stored strings are counted, so a damaged file can hold a NUL; the
// path handed to the system would end there, at another file or the folder.
bool IsLogFileName(const QString& Name) {
  return !Name.isEmpty() && Name != QStringLiteral(".") && Name != QStringLiteral("..") &&
         !Name.contains('/') && !Name.contains(QChar(0)) &&
         QFile::encodeName(Name).size() <= kMaxFileNameBytes;
}

bool IsLogFolder(const QString& Dir) {
  return !Dir.isEmpty() && !QDir::isRelativePath(Dir) && !Dir.contains(QChar(0));
}

bool SanitizeAppSetup(TAppSetup& S) {
  bool changed = false;
  if (S.GraphInRow < 1) {
    S.GraphInRow = 2;
    changed = true;
  }
  if (S.WindowState > 2) {
    S.WindowState = 0;
    changed = true;
  }
  std::array<bool, kSetupBands> seen{};
  bool perm = true;
  for (int32_t v : S.BandOrder) {
    if (v < 0 || v >= kSetupBands || seen[v]) {
      perm = false;
      break;
    }
    seen[v] = true;
  }
  if (!perm) {
    S.BandOrder = kDefaultBandOrder;
    changed = true;
  }
  // The settings window never makes a relative log folder, nor one holding
  // a NUL; one from a hand-edited file counts as none, so the default
  // folder is used.
  if (S.LogFileDir.Length() > 0 && !IsLogFolder(S.LogFileDir.Text())) {
    S.LogFileDir.Bytes[0] = 0;
    changed = true;
  }
  // Nor does it make a name that would put the log elsewhere or that the
  // file system refuses: counted as none, the log names a file itself.
  if (S.LogFileName.Length() > 0 && !IsLogFileName(S.LogFileName.Text())) {
    S.LogFileName.Bytes[0] = 0;
    changed = true;
  }
  return changed;
}
