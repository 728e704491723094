#pragma once
// The device model: the records that travel in the data bytes of request
// and reply frames, and the records the worker keeps in memory.
//
// Wire records are read and written field by field, little-endian, at fixed
// offsets (never by casting a struct). Every byte a record carries is kept,
// reserved and unused bits included, because these records are written back
// to the device as they were read.
#include <array>
#include <cstdint>
#include <string>

inline constexpr int kMaxChanels = 22;  // channel and frequency slots of the records
inline constexpr int kBandCount = 13;

// Bits of THardInfo.Mode.
namespace ModeBits {
inline constexpr uint8_t F_SKAT_MODE = 0x01;
inline constexpr uint8_t F_SKAT_SOUND_FIRST = 0x02;
inline constexpr uint8_t F_SUPERMODE = 0x04;
inline constexpr uint8_t F_VOL_BTN = 0x08;
}  // namespace ModeBits

// Bits of TDevSetup.Flags.
namespace SetupBits {
inline constexpr uint8_t F_ALARM = 0x01;
inline constexpr uint8_t F_SNDOFF = 0x02;
inline constexpr uint8_t F_RUN_EXT_POW = 0x04;
}  // namespace SetupBits

// Bit of a channel's flag byte in the state reply.
namespace ChannelBits {
inline constexpr uint8_t Over = 0x01;  // the level is over the channel's threshold
}  // namespace ChannelBits

// Bits of the status byte of a state reply.
namespace StatusBits {
inline constexpr uint8_t F_EEPROM = 0x01;
inline constexpr uint8_t F_NEW_LEVELS = 0x02;
inline constexpr uint8_t F_NEW_DATA = 0x04;
inline constexpr uint8_t F_RESET = 0x08;
inline constexpr uint8_t F_POWERED = 0x80;
}  // namespace StatusBits

// Calibration data, 14 bytes (read by 0x0B, written by 0x87).
struct THardInfo {
  static constexpr int kSize = 14;
  uint8_t vEMPTY = 0;     // raw battery reading at 0 %
  uint8_t vRECHARGE = 0;  // recharge point
  uint8_t vWARNING = 0;   // low-battery warning
  uint8_t vFULL = 0;      // raw battery reading at 100 %
  uint8_t vCorPulse = 0;  // level corrector of the pulse bands
  uint8_t vCorAvg = 0;    // level corrector of the average bands
  int8_t vFRQ_CORR = 0;   // frequency correction
  uint8_t Mode = 0;       // ModeBits; bits 4..7 kept as read
  std::array<uint8_t, 6> Reserv{};

  static THardInfo FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  bool operator==(const THardInfo&) const = default;
};

// Frequency list, 45 bytes.
struct TFrqs {
  static constexpr int kSize = 45;
  std::array<uint16_t, kMaxChanels> Frq{};  // MHz, little-endian on the wire
  uint8_t Size = 0;  // valid entries; stored as read, may exceed 22 (see Fits)

  static TFrqs FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  bool operator==(const TFrqs&) const = default;
};

// One channel, 5 bytes.
struct TChanelInfo {
  static constexpr int kSize = 5;
  uint8_t BandId = 0;  // 0..12 when known; other values are kept as read
  uint8_t Pulse = 0;   // 1 pulse, 0 average
  uint8_t FrqFirst = 0;
  uint8_t FrqLast = 0;
  uint8_t nLed = 0;  // LED group 1..4

  static TChanelInfo FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  // The band number names a row of the band table.
  bool KnownBand() const { return BandId < kBandCount; }
  bool operator==(const TChanelInfo&) const = default;
};

// Channel list, 111 bytes.
struct TChanelsInfo {
  static constexpr int kSize = 111;
  std::array<TChanelInfo, kMaxChanels> Ch{};
  uint8_t Size = 0;  // number of channels; stored as read, may exceed 22 (see Fits)

  static TChanelsInfo FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  bool operator==(const TChanelsInfo&) const = default;
};

// Band configuration, 156 bytes (read by 0x03, written by 0x05).
struct TDevInfo {
  static constexpr int kSize = 156;
  TFrqs Frqs;            // offset 0
  TChanelsInfo Chanels;  // offset 45

  static TDevInfo FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  // Both counts fit the 22 slots of the records. A configuration that does
  // not is refused by the worker.
  bool Fits() const { return Frqs.Size <= kMaxChanels && Chanels.Size <= kMaxChanels; }
  bool operator==(const TDevInfo&) const = default;
};

// Device setup, 26 bytes (read by 0x04, written by 0x06; 0x07 reads L alone).
struct TDevSetup {
  static constexpr int kSize = 26;
  static constexpr int kLevelsSize = 22;
  std::array<uint8_t, kMaxChanels> L{};  // threshold of each channel
  uint8_t Vol = 0;
  uint8_t TDelay1 = 0;  // alarm delay before switching on, s
  uint8_t TDelay2 = 0;  // alarm delay before switching off, s
  uint8_t Flags = 0;    // SetupBits; bits 3..7 kept as read

  static TDevSetup FromBytes(const uint8_t* B);
  void ToBytes(uint8_t* B) const;
  bool operator==(const TDevSetup&) const = default;
};

// Battery state byte of a state reply.
enum TBatState : uint8_t {
  BAT_EMPTY = 0,
  BAT_DISCHARGE = 1,
  BAT_CHARGE = 2,
  BAT_RECHARGE = 3,
  BAT_FULL = 4,
  BAT_BAD = 5,
  BAT_UNCNOW = 6,
};

// States of the polling machine.
enum TIOState : uint8_t {
  iosUnconnect = 0,
  iosGetVersion = 1,
  iosGetHardInfo = 2,
  iosGetConfig = 3,
  iosGetSetup = 4,
  iosRun = 5,
  iosBadVersion = 6,
  iosBadIO = 7,
  iosGetFirmware = 8,
};

// One channel's polled state.
struct TBandState {
  uint8_t Level = 0;
  bool Over = false;
  bool operator==(const TBandState&) const = default;
};

// The polled device state.
struct TDevState {
  std::array<TBandState, kMaxChanels> Band{};
  uint8_t VBat = 0;
  int32_t PBat = 0;
  uint8_t BatState = 0;  // a TBatState, stored as received (also above 6)
  bool F_EEPROM = false;
  bool F_NEW_LEVELS = false;
  bool F_NEW_DATA = false;
  bool F_POWERED = false;
  bool F_RESET = false;
  bool OldPowered = false;  // F_POWERED as the main window last saw it
  bool operator==(const TDevState&) const = default;
};

// THardInfo.Mode decoded.
struct TModeFlags {
  bool F_SKAT_MODE = false;
  bool F_SKAT_SOUND_FIRST = false;
  bool F_SUPERMODE = false;
  bool F_VOL_BTN = false;
};

// TDevSetup.Flags decoded.
struct TDevSetupFlags {
  bool F_ALARM = false;
  bool F_SNDOFF = false;
  bool F_RUN_EXT_POW = false;
};

// One row of the band table.
struct TBandInfo1 {
  uint8_t BandId = 0;
  std::string Caption;
  bool Pulse = false;
  uint8_t FrqSize = 0;
  std::array<uint16_t, kMaxChanels> Frq{};
  uint8_t nLed = 0;
};
using TBandInfo = std::array<TBandInfo1, kBandCount>;

// A chart's level history (index 299 newest) or the shared x values.
using THistory = std::array<int32_t, 300>;
// Display order of the charts.
using Tbp = std::array<int32_t, kBandCount>;
