#include "worker/StateReply.h"

#include <cmath>

#include "worker/DevProtocol.h"

int32_t BatteryPercent(uint8_t VBat, uint8_t vEMPTY, uint8_t vFULL) {
  if (vFULL == vEMPTY) return 0;
  // long double is the x87 80-bit format here: the quotient is taken first
  // and each step rounds to nearest, so e.g. 59/200 lands just below 0.295.
  const long double Num = static_cast<long double>(static_cast<int>(VBat) - vEMPTY);
  const long double Den = static_cast<long double>(static_cast<int>(vFULL) - vEMPTY);
  const long double P = Num / Den * 100.0L;
  // nearbyint follows the rounding mode, which is to-nearest-even by default.
  long double R = std::nearbyint(P);
  if (R < 0) R = 0;
  if (R > 100) R = 100;
  return static_cast<int32_t>(R);
}

bool ParseStateReply(const uint8_t* Data, int Size, int N, const THardInfo& Hard,
                     TDevState& State) {
  if (N < 0 || N > kMaxChanels) return false;
  int p = 0;
  if (Size == 2 * N + 3) {
    for (int k = 0; k < N; ++k) {
      State.Band[k].Level = Data[2 * k];
      State.Band[k].Over = (Data[2 * k + 1] & ChannelBits::Over) != 0;
    }
    p = 2 * N;
  } else if (Size == kShortStateSize) {
    p = 0;
  } else {
    return false;
  }
  State.VBat = Data[p];
  State.BatState = Data[p + 1];
  const uint8_t Status = Data[p + 2];
  State.F_EEPROM = (Status & StatusBits::F_EEPROM) != 0;
  State.F_NEW_LEVELS = (Status & StatusBits::F_NEW_LEVELS) != 0;
  State.F_NEW_DATA = (Status & StatusBits::F_NEW_DATA) != 0;
  State.F_RESET = (Status & StatusBits::F_RESET) != 0;
  State.F_POWERED = (Status & StatusBits::F_POWERED) != 0;
  if (State.F_RESET) return false;

  const int32_t Pc = BatteryPercent(State.VBat, Hard.vEMPTY, Hard.vFULL);
  switch (State.BatState) {
    case BAT_EMPTY:
      State.PBat = 0;
      break;
    case BAT_DISCHARGE:
      State.PBat = Pc;
      break;
    case BAT_CHARGE:
      // While charging the percent never falls and never shows 100.
      if (Pc > State.PBat) State.PBat = Pc;
      if (State.PBat == 100) State.PBat = 99;
      break;
    case BAT_RECHARGE:
    case BAT_FULL:
      State.PBat = 100;
      break;
    case BAT_BAD:
    case BAT_UNCNOW:
      State.PBat = 0;
      break;
    default:
      break;  // unknown state byte: the percent stays
  }
  return true;
}
