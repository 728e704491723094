#pragma once
// Where the worker connects. By default the USB device with serial number
// "VARN41" at 19200 baud; the environment variable VARNOSK_TARGET overrides:
//   sim                       the simulated USB device "VARN41" inside the program
//   usb:SERIAL[@BAUD]         a USB device by its serial number
//   serial:PORT[@BAUD]        a serial port, PORT being COM<n> or a /dev/ path
//   COM<n>[@BAUD], /dev/...[@BAUD]   the same without the prefix
//   tcp:HOST:PORT             a TCP connection (IPv4 host name or address)
// BAUD defaults to 19200.
#include <string>

enum class TTargetKind { Usb, Sim, Serial, Tcp };

struct TWorkerTarget {
  TTargetKind Kind = TTargetKind::Usb;
  std::string Target = "VARN41";  // serial number, port name/path or host
  bool ConnectFromUSB = true;
  int BaudRate = 19200;  // the port number for TCP
  bool operator==(const TWorkerTarget&) const = default;
};

// Parses Text in the format above. On a bad value returns false and says
// why in *Error (Target is then left unchanged).
bool ParseWorkerTarget(const std::string& Text, TWorkerTarget& Target, std::string* Error);

// The target named by VARNOSK_TARGET, or the default when it is unset or
// empty. An invalid value is reported on stderr and the default is used.
TWorkerTarget WorkerTargetFromEnv();
