// Where the worker connects: VARNOSK_TARGET's format.
#include <gtest/gtest.h>

#include <cstdlib>

#include "worker/WorkerTarget.h"

namespace {

// A target built with no text is the USB device "VARN41" at 19200, connected through USB.
TEST(WorkerTarget, DefaultIsTheUsbDevice) {
  const TWorkerTarget T;
  EXPECT_EQ(T, (TWorkerTarget{TTargetKind::Usb, "VARN41", true, 19200}));
}

// The name ends at '@' and the number after it is the baud rate, as in "usb:FT123@115200". Without
// '@' the rate stays 19200. "com7" and a "/dev/" path count as serial without a prefix. For tcp
// the port (5000) lands in the baud field.
TEST(WorkerTarget, AcceptedValues) {
  struct Case {
    const char* Text;
    TWorkerTarget Want;
  };
  const Case Cases[] = {
      {"sim", {TTargetKind::Sim, "VARN41", true, 19200}},
      {"usb:FT123", {TTargetKind::Usb, "FT123", true, 19200}},
      {"usb:FT123@115200", {TTargetKind::Usb, "FT123", true, 115200}},
      {"serial:/dev/ttyUSB0", {TTargetKind::Serial, "/dev/ttyUSB0", false, 19200}},
      {"serial:COM3@9600", {TTargetKind::Serial, "COM3", false, 9600}},
      {"com7", {TTargetKind::Serial, "com7", false, 19200}},
      {"/dev/pts/4@57600", {TTargetKind::Serial, "/dev/pts/4", false, 57600}},
      {"tcp:127.0.0.1:5000", {TTargetKind::Tcp, "127.0.0.1", false, 5000}},
      {"tcp:bridge.local:65535", {TTargetKind::Tcp, "bridge.local", false, 65535}},
  };
  for (const Case& C : Cases) {
    TWorkerTarget T;
    std::string Error;
    ASSERT_TRUE(ParseWorkerTarget(C.Text, T, &Error)) << C.Text << ": " << Error;
    EXPECT_EQ(T, C.Want) << C.Text;
  }
}

// Each text sets "unchanged" first, so the parser must write nothing on refusal. Among the
// refusals are uppercase "SIM", an empty or non-numeric rate, a rate of 0 or -1, ports 0 and
// 70000, and a tcp host named like a COM port.
TEST(WorkerTarget, RefusedValuesLeaveTheTargetAndSayWhy) {
  for (const char* Text :
       {"", "SIM", "usb:", "usb:X@", "usb:X@fast", "usb:X@0", "serial:", "serial:COMx",
        "serial:COM", "serial:/dev/", "serial:ttyS0", "COM3@-1", "tcp:", "tcp:host", "tcp:host:0",
        "tcp:host:70000", "tcp::5000", "tcp:com1:5000", "bluetooth:1"}) {
    TWorkerTarget T;
    T.Target = "unchanged";
    std::string Error;
    EXPECT_FALSE(ParseWorkerTarget(Text, T, &Error)) << Text;
    EXPECT_FALSE(Error.empty()) << Text;
    EXPECT_EQ(T.Target, "unchanged") << Text;
  }
}

// An invalid value falls back to the default and writes a message naming the variable to stderr,
// and an unset variable also gives the default.
TEST(WorkerTarget, EnvironmentOverridesAndFallsBack) {
  const char* Old = std::getenv("VARNOSK_TARGET");
  const std::string Saved = Old ? Old : "";
  setenv("VARNOSK_TARGET", "tcp:localhost:4000", 1);
  EXPECT_EQ(WorkerTargetFromEnv(), (TWorkerTarget{TTargetKind::Tcp, "localhost", false, 4000}));
  setenv("VARNOSK_TARGET", "nonsense", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WorkerTargetFromEnv(), TWorkerTarget{});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VARNOSK_TARGET"), std::string::npos);
  unsetenv("VARNOSK_TARGET");
  EXPECT_EQ(WorkerTargetFromEnv(), TWorkerTarget{});
  // Restores the variable only when it was set before the test; otherwise the unsetenv above
  // leaves it unset.
  if (Old) setenv("VARNOSK_TARGET", Saved.c_str(), 1);
}

}  // namespace
