#pragma once
// The state reply (command 0x02) and the battery percent worked out from it.
#include <cstdint>

#include "worker/DevRecords.h"

// Battery percent 0..100 of raw reading VBat between vEMPTY (0 %) and vFULL
// (100 %): the quotient of the signed differences times 100 in 80-bit
// extended precision, rounded to nearest with halves to even, clamped.
int32_t BatteryPercent(uint8_t VBat, uint8_t vEMPTY, uint8_t vFULL);

// Parses a state reply of Size bytes for N channels into State: the full
// form of 2N + 3 bytes or the short form of 3 bytes (channels untouched).
// False, with nothing changed, for any other size or N above 22; false too
// when the status byte has F_RESET, with levels, battery and status already
// stored and PBat unchanged.
bool ParseStateReply(const uint8_t* Data, int Size, int N, const THardInfo& Hard, TDevState& State);
