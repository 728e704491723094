/*
 * Turns a target text into a TWorkerTarget. The checks run in a fixed order: the exact word "sim",
 * then the "usb:", "serial:" and "tcp:" prefixes, then bare COM or /dev/ names. The USB and serial
 * forms share SplitBaud for an optional "@BAUD". Errors are written only when Error is non-null.
 * WorkerTargetFromEnv applies this to VARNOSK_TARGET and falls back to the default struct.
 */
#include "worker/WorkerTarget.h"

#include <cctype>
#include <cstdlib>
#include <iostream>

namespace {

constexpr int kDefaultBaud = 19200;

bool ParsePositive(const std::string& S, int Max, int& Out) {
  // At most nine digits keeps strtol within int. Signs and spaces fail the digit check, and "0"
  // fails the V <= 0 test.
  if (S.empty() || S.size() > 9) return false;
  for (char C : S)
    if (!std::isdigit(static_cast<unsigned char>(C))) return false;
  const long V = std::strtol(S.c_str(), nullptr, 10);
  if (V <= 0 || V > Max) return false;
  Out = static_cast<int>(V);
  return true;
}

bool StartsWithNoCase(const std::string& S, const char* Prefix) {
  for (size_t i = 0; Prefix[i]; ++i) {
    if (i >= S.size()) return false;
    if (std::toupper(static_cast<unsigned char>(S[i])) !=
        std::toupper(static_cast<unsigned char>(Prefix[i])))
      return false;
  }
  return true;
}

// Splits "NAME[@BAUD]".
bool SplitBaud(const std::string& S, std::string& Name, int& Baud, std::string* Error) {
  // The last '@' splits, so "a@b@9600" gives the name "a@b". Without '@', substr(0, npos) keeps
  // the whole text and the baud stays 19200.
  const size_t At = S.rfind('@');
  Name = S.substr(0, At);
  Baud = kDefaultBaud;
  if (At != std::string::npos && !ParsePositive(S.substr(At + 1), 100000000, Baud)) {
    if (Error) *Error = "bad baud rate \"" + S.substr(At + 1) + "\"";
    return false;
  }
  return true;
}

bool SerialPort(const std::string& Spec, TWorkerTarget& Out, std::string* Error) {
  std::string Name;
  int Baud = 0;
  if (!SplitBaud(Spec, Name, Baud, Error)) return false;
  int N = 0;
  // The match is case-insensitive and needs a number from 1 to 65535. "com3" passes and keeps its
  // case, while "COM0" and "COM" fail.
  const bool IsCom = StartsWithNoCase(Name, "COM") && ParsePositive(Name.substr(3), 65535, N);
  // A bare "/dev/" is rejected by the length check.
  const bool IsPath = Name.rfind("/dev/", 0) == 0 && Name.size() > 5;
  if (!IsCom && !IsPath) {
    if (Error) *Error = "bad serial port \"" + Name + "\" (COM<n> or a /dev/ path)";
    return false;
  }
  Out = {TTargetKind::Serial, Name, false, Baud};
  return true;
}

}  // namespace

bool ParseWorkerTarget(const std::string& Text, TWorkerTarget& Target, std::string* Error) {
  if (Text == "sim") {
    Target = {TTargetKind::Sim, "VARN41", true, kDefaultBaud};
    return true;
  }
  if (Text.rfind("usb:", 0) == 0) {
    std::string Serial;
    int Baud = 0;
    if (!SplitBaud(Text.substr(4), Serial, Baud, Error)) return false;
    if (Serial.empty() || Serial.size() > 255) {
      if (Error) *Error = "bad USB serial number";
      return false;
    }
    Target = {TTargetKind::Usb, Serial, true, Baud};
    return true;
  }
  if (Text.rfind("serial:", 0) == 0) return SerialPort(Text.substr(7), Target, Error);
  if (Text.rfind("tcp:", 0) == 0) {
    const std::string Rest = Text.substr(4);
    // The last colon splits, so in "tcp:a:b:80" the host is "a:b" and the port is 80.
    const size_t Colon = Rest.rfind(':');
    int Port = 0;
    if (Colon == std::string::npos || !ParsePositive(Rest.substr(Colon + 1), 65535, Port)) {
      if (Error) *Error = "expected tcp:HOST:PORT with a port 1..65535";
      return false;
    }
    const std::string Host = Rest.substr(0, Colon);
    // A host the link would take for a serial port name cannot be reached by TCP.
    if (Host.empty() || StartsWithNoCase(Host, "COM") || Host.rfind("/dev/", 0) == 0) {
      if (Error) *Error = "bad TCP host \"" + Host + "\"";
      return false;
    }
    Target = {TTargetKind::Tcp, Host, false, Port};
    return true;
  }
  // A COM-prefixed name without a valid number reaches SerialPort and gets its serial-port error,
  // not "unknown target".
  if (StartsWithNoCase(Text, "COM") || Text.rfind("/dev/", 0) == 0)
    return SerialPort(Text, Target, Error);
  if (Error) *Error = "unknown target \"" + Text + "\"";
  return false;
}

TWorkerTarget WorkerTargetFromEnv() {
  TWorkerTarget Target;
  const char* Env = std::getenv("VARNOSK_TARGET");
  if (!Env || !*Env) return Target;
  std::string Error;
  if (!ParseWorkerTarget(Env, Target, &Error)) {
    std::cerr << "VARNOSK_TARGET: " << Error
              << "; expected sim, usb:SERIAL[@BAUD], serial:PORT[@BAUD] or tcp:HOST:PORT."
              << " Using the USB device VARN41 at 19200 baud.\n";
    return TWorkerTarget{};
  }
  return Target;
}
