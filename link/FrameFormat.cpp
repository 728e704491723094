/*
 * Builds request and reply frames from a command, both through one routine that differs only in
 * the start bytes.
 */
#include "link/FrameFormat.h"

uint8_t FrameChecksum(uint8_t NDev, uint8_t Size, uint8_t Cmd, const uint8_t* Data) {
  uint8_t cs = NDev ^ Size ^ Cmd;
  for (int i = 0; i < Size; ++i) cs ^= Data[i];
  return cs;
}

namespace {
int BuildFrame(uint8_t Start0, uint8_t Start1, const TIOCmd& Cmd, uint8_t* Out) {
  // A Size outside 0..255 returns 0 and writes nothing; Size 3 fills Out[0..9], with the checksum
  // at Out[8] and the end byte at Out[9], and returns 10.
  if (Cmd.Size < 0 || Cmd.Size > 255) return 0;
  const uint8_t size = static_cast<uint8_t>(Cmd.Size);
  Out[0] = Start0;
  Out[1] = Start1;
  Out[2] = Cmd.NDev;
  Out[3] = size;
  Out[4] = Cmd.Cmd;
  for (int i = 0; i < size; ++i) Out[5 + i] = Cmd.Data[i];
  Out[5 + size] = FrameChecksum(Cmd.NDev, size, Cmd.Cmd, Cmd.Data.data());
  Out[6 + size] = kFrameEnd;
  return size + 7;
}
}  // namespace

int BuildRequestFrame(const TIOCmd& Cmd, uint8_t* Out) {
  return BuildFrame(kReqStart0, kReqStart1, Cmd, Out);
}

int BuildReplyFrame(const TIOCmd& Cmd, uint8_t* Out) {
  return BuildFrame(kRepStart0, kRepStart1, Cmd, Out);
}
