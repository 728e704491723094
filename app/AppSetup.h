#pragma once
// The program's own settings: one 1312-byte record, stored as is in the file
// "Setup". Every byte of the record is kept, those the program does not
// interpret included, so loading and saving an unchanged record writes the
// same bytes back.
#include <QString>
#include <array>
#include <cstdint>

// A one-byte Boolean: any byte but 0 reads as set; assigning writes 0 or 1.
// The byte itself is kept, so an unchanged flag is written back as read.
class TBool8 {
 public:
  TBool8() = default;
  TBool8(bool v) : b_(v ? 1 : 0) {}  // NOLINT: used like a plain bool
  TBool8& operator=(bool v) {
    b_ = v ? 1 : 0;
    return *this;
  }
  operator bool() const { return b_ != 0; }
  uint8_t Raw() const { return b_; }
  void SetRaw(uint8_t b) { b_ = b; }

 private:
  uint8_t b_ = 0;
};

// A counted 8-bit string of N characters (length byte + N bytes, code page
// 1251). The bytes after the length are kept as they are.
template <int N>
struct TShortStr {
  std::array<uint8_t, N + 1> Bytes{};
  static constexpr int kMax = N;
  // A length byte above N (a damaged file) counts as N.
  int Length() const { return Bytes[0] > N ? N : Bytes[0]; }
  QString Text() const;
  // Converted to the code page and cut to N characters.
  void SetText(const QString& Text);
};

constexpr int kSetupBands = 13;

struct TAppSetup {
  static constexpr int kSize = 1312;

  int32_t Top = 0;
  int32_t Left = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t WindowState = 0;  // 0 normal, 1 minimised, 2 maximised
  TBool8 StartWin;
  TBool8 StartHide;
  TBool8 PowerApp;
  TBool8 KeepLog;
  TBool8 NewLog;
  TBool8 EnaMessages;
  uint8_t Pad23 = 0;
  int32_t GraphInRow = 2;
  TShortStr<128> LogFileName;
  TShortStr<255> LogFileDir;
  std::array<TShortStr<64>, kSetupBands> BandCaption;
  std::array<uint8_t, 2> Pad1258{};
  std::array<int32_t, kSetupBands> BandOrder{};

  void ToBytes(uint8_t* Out) const;  // exactly kSize bytes
  static TAppSetup FromBytes(const uint8_t* In);
};

// Display position of each band when nothing else is set.
constexpr std::array<int32_t, kSetupBands> kDefaultBandOrder = {0, 5, 1, 3, 2,  6, 10,
                                                                9, 4, 8, 7, 11, 12};

// The defaults: window at 0,0 in the given size, all options off, two charts
// per row, the given band captions and the default order.
TAppSetup DefaultAppSetup(const std::array<QString, kSetupBands>& Captions, int Width, int Height);

// A name the event-log file can have inside its folder: not empty, not "."
// or "..", without '/' or NUL, and short enough for the file system (255
// bytes as the name is stored on disk, where a Cyrillic letter takes two).
bool IsLogFileName(const QString& Name);

// A folder the event log can use as it is: absolute and without NUL.
bool IsLogFolder(const QString& Dir);

// Puts in-range values where a damaged file broke what the program relies
// on (charts per row below 1, a window state above 2, a band order that is
// not a permutation of 0..12; a log folder the log cannot use and a log
// file name that is no file of that folder are emptied). Other fields are left
// alone. Returns true when something was replaced.
bool SanitizeAppSetup(TAppSetup& S);

extern template struct TShortStr<64>;
extern template struct TShortStr<128>;
extern template struct TShortStr<255>;
