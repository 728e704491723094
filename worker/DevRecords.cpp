/*
 * Converts each device record to and from its wire bytes, field by field at fixed offsets, with
 * 16-bit values little-endian. Nested records reuse their parts: TDevInfo places TFrqs at offset 0
 * and TChanelsInfo right after it, and the channel list puts each 5-byte channel in its slot.
 * Callers must pass buffers of at least the record's kSize, since nothing here checks a length.
 * Count bytes are copied as read, even above 22.
 */
#include "worker/DevRecords.h"

namespace {

// Low byte first: bytes 0x34, 0x12 read as 0x1234.
uint16_t GetU16(const uint8_t* B) {
  return static_cast<uint16_t>(B[0] | (static_cast<unsigned>(B[1]) << 8));
}

void PutU16(uint8_t* B, uint16_t V) {
  B[0] = static_cast<uint8_t>(V & 0xFF);
  B[1] = static_cast<uint8_t>(V >> 8);
}

}  // namespace

THardInfo THardInfo::FromBytes(const uint8_t* B) {
  THardInfo H;
  H.vEMPTY = B[0];
  H.vRECHARGE = B[1];
  H.vWARNING = B[2];
  H.vFULL = B[3];
  H.vCorPulse = B[4];
  H.vCorAvg = B[5];
  // The signed correction travels as one byte, so 0xFF reads as -1 and writes back as 0xFF.
  H.vFRQ_CORR = static_cast<int8_t>(B[6]);
  H.Mode = B[7];
  for (int i = 0; i < 6; ++i) H.Reserv[i] = B[8 + i];
  return H;
}

void THardInfo::ToBytes(uint8_t* B) const {
  B[0] = vEMPTY;
  B[1] = vRECHARGE;
  B[2] = vWARNING;
  B[3] = vFULL;
  B[4] = vCorPulse;
  B[5] = vCorAvg;
  B[6] = static_cast<uint8_t>(vFRQ_CORR);
  B[7] = Mode;
  for (int i = 0; i < 6; ++i) B[8 + i] = Reserv[i];
}

TFrqs TFrqs::FromBytes(const uint8_t* B) {
  TFrqs F;
  for (int i = 0; i < kMaxChanels; ++i) F.Frq[i] = GetU16(B + 2 * i);
  // The 22 frequencies fill bytes 0..43, so the count is byte 44, the last of the 45.
  F.Size = B[44];
  return F;
}

void TFrqs::ToBytes(uint8_t* B) const {
  for (int i = 0; i < kMaxChanels; ++i) PutU16(B + 2 * i, Frq[i]);
  B[44] = Size;
}

TChanelInfo TChanelInfo::FromBytes(const uint8_t* B) {
  TChanelInfo C;
  C.BandId = B[0];
  C.Pulse = B[1];
  C.FrqFirst = B[2];
  C.FrqLast = B[3];
  C.nLed = B[4];
  return C;
}

void TChanelInfo::ToBytes(uint8_t* B) const {
  B[0] = BandId;
  B[1] = Pulse;
  B[2] = FrqFirst;
  B[3] = FrqLast;
  B[4] = nLed;
}

TChanelsInfo TChanelsInfo::FromBytes(const uint8_t* B) {
  TChanelsInfo C;
  for (int i = 0; i < kMaxChanels; ++i)
    C.Ch[i] = TChanelInfo::FromBytes(B + TChanelInfo::kSize * i);
  // 22 channels of 5 bytes fill bytes 0..109, so the count is byte 110.
  C.Size = B[110];
  return C;
}

void TChanelsInfo::ToBytes(uint8_t* B) const {
  for (int i = 0; i < kMaxChanels; ++i) Ch[i].ToBytes(B + TChanelInfo::kSize * i);
  B[110] = Size;
}

TDevInfo TDevInfo::FromBytes(const uint8_t* B) {
  TDevInfo D;
  D.Frqs = TFrqs::FromBytes(B);
  D.Chanels = TChanelsInfo::FromBytes(B + TFrqs::kSize);
  return D;
}

void TDevInfo::ToBytes(uint8_t* B) const {
  Frqs.ToBytes(B);
  Chanels.ToBytes(B + TFrqs::kSize);
}

TDevSetup TDevSetup::FromBytes(const uint8_t* B) {
  TDevSetup S;
  for (int i = 0; i < kMaxChanels; ++i) S.L[i] = B[i];
  // The volume, both delays and the flags follow the 22 thresholds, at bytes 22..25.
  S.Vol = B[22];
  S.TDelay1 = B[23];
  S.TDelay2 = B[24];
  S.Flags = B[25];
  return S;
}

void TDevSetup::ToBytes(uint8_t* B) const {
  for (int i = 0; i < kMaxChanels; ++i) B[i] = L[i];
  B[22] = Vol;
  B[23] = TDelay1;
  B[24] = TDelay2;
  B[25] = Flags;
}
