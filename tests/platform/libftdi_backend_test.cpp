// The libftdi1 backend on a machine without the device (and possibly
// without USB access): every call fails cleanly.
#include <gtest/gtest.h>

#include "platform/LibFtdiBackend.h"

namespace {

TEST(LibFtdiBackend, AbsentOrEmptySerialFailsWithoutAHandle) {
  TLibFtdiBackend lib;
  for (const char* serial : {"VARN41-NOT-ATTACHED", ""}) {
    TUsbHandle h = 12345;
    EXPECT_NE(lib.OpenBySerial(serial, &h), uint32_t{USB_OK}) << serial;
    EXPECT_EQ(h, 0u) << serial;
  }
}

TEST(LibFtdiBackend, CallsOnAHandleThatIsNotOpenAreRefused) {
  TLibFtdiBackend lib;
  uint32_t n = 7;
  uint8_t buf[4] = {1, 2, 3, 4};
  uint32_t got = 9;
  for (TUsbHandle h : {TUsbHandle{0}, TUsbHandle{0x1234}}) {
    EXPECT_EQ(lib.SetTimeouts(h, 2, 2), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.GetQueueStatus(h, &n), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.WaitForRx(h, 10, &n), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.SetBaudRate(h, 19200), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.Read(h, buf, 4, &got), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.Write(h, buf, 4, &got), uint32_t{USB_INVALID_HANDLE});
    EXPECT_EQ(lib.Close(h), uint32_t{USB_INVALID_HANDLE});
  }
  uint32_t count = 99;
  // Listing works or reports an error, and never claims a device that a
  // later query can't name.
  if (lib.ListCount(&count) == USB_OK && count == 0) {
    std::string s;
    EXPECT_NE(lib.ListSerial(0, &s), uint32_t{USB_OK});
  }
}

}  // namespace
