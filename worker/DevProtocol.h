#pragma once
// The device protocol's numbers, named once: command codes and their data,
// reply sizes, the tags the worker's requests carry back, the supported
// version. The bits of the record fields are in DevRecords.h, the framing
// in link/FrameFormat.h. The simulated device keeps its own reading of the
// protocol and does not use these.
#include <cstdint>

// Every request goes to this device number.
inline constexpr uint8_t kDevNumber = 1;

// Command codes.
namespace DevCmd {
inline constexpr uint8_t Version = 0x01;      // reply: major, minor
inline constexpr uint8_t State = 0x02;        // reply: the state reply
inline constexpr uint8_t ReadConfig = 0x03;   // reply: TDevInfo
inline constexpr uint8_t ReadSetup = 0x04;    // reply: TDevSetup
inline constexpr uint8_t WriteConfig = 0x05;  // data: TDevInfo
inline constexpr uint8_t WriteSetup = 0x06;   // data: TDevSetup
inline constexpr uint8_t ReadLevels = 0x07;   // reply: the thresholds of TDevSetup
inline constexpr uint8_t Power = 0x08;        // data: kPowerOn or kPowerOff
inline constexpr uint8_t Firmware = 0x09;     // reply: a, b, c
inline constexpr uint8_t ClearAlarms = 0x0A;
inline constexpr uint8_t ReadHardInfo = 0x0B;   // reply: THardInfo
inline constexpr uint8_t ClearFirmware = 0x7F;  // nothing in the program sends it
inline constexpr uint8_t CalibrMode = 0x80;     // data: kCalibrOpen or kCalibrClose
inline constexpr uint8_t WriteHardInfo = 0x87;  // data: THardInfo
}  // namespace DevCmd

// Data bytes of the one-byte commands.
inline constexpr uint8_t kPowerOn = 1, kPowerOff = 0;
inline constexpr uint8_t kCalibrOpen = 1, kCalibrClose = 0;

// Reply sizes besides the records' own (DevRecords.h).
inline constexpr int kVersionReplySize = 2;
inline constexpr int kFirmwareReplySize = 3;
// The state reply without channel data: battery reading, battery state,
// status.
inline constexpr int kShortStateSize = 3;

// The one device version the program works with.
inline constexpr uint8_t kVersionMajor = 0x51;
inline constexpr uint8_t kVersionMinor = 0x30;

// The first firmware that knows ClearAlarms: 7.12.1, as the firmware reply
// a.b.c makes it (a * 65536 + b * 256 + c).
inline constexpr uint32_t kClearAlarmsFirmware = 0x070C01;

// Tags of the worker's requests, carried back with each answer.
namespace WorkerStep {
inline constexpr int32_t Version = 10;
inline constexpr int32_t Firmware = 11;
inline constexpr int32_t HardInfo = 15;
inline constexpr int32_t Config = 20;
inline constexpr int32_t Setup = 30;
inline constexpr int32_t State = 40;
inline constexpr int32_t WriteSetup = 50;
inline constexpr int32_t WriteInfo = 60;
inline constexpr int32_t Levels = 70;
inline constexpr int32_t Other = 80;
}  // namespace WorkerStep
