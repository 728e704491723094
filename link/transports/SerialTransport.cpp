#include "link/transports/SerialTransport.h"

#include <cctype>
#include <climits>

int StrToInt(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool neg = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
  const size_t digits = i;
  long long v = 0;
  for (; i < S.size() && std::isdigit(static_cast<unsigned char>(S[i])); ++i) {
    v = v * 10 + (S[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (neg) v = -v;
  if (i == digits || i != S.size() || v > INT_MAX || v < INT_MIN)
    throw EConvertError("'" + S + "' is not a valid integer value");
  return static_cast<int>(v);
}

bool TSerialTransport::IsSerialTarget(const std::string& Target) {
  if (Target.rfind("/dev/", 0) == 0) return true;
  if (Target.size() < 3) return false;
  return std::toupper(static_cast<unsigned char>(Target[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(Target[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(Target[2])) == 'M';
}

bool TSerialTransport::Open(const std::string& Target, int BaudRate) {
  if (Port_.Connected()) Port_.Disconnect();
  if (Target.rfind("/dev/", 0) == 0) {
    Port_.SetComPortPath(Target);
  } else {
    Port_.SetComPortPath(std::string());
    Port_.SetComPort(static_cast<uint16_t>(StrToInt(Target.substr(3))));
  }
  Port_.SetComPortSpeed(static_cast<uint32_t>(BaudRate));
  return Port_.Connect();
}

bool TSerialTransport::Write(const uint8_t* Buf, int Count) {
  // A short count, a give-up included, fails and leaves the port open.
  return Port_.Connected() && Port_.SendData(Buf, Count) == Count;
}
