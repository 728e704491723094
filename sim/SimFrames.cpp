/*
 * Encode writes start pair, NDev, length, Cmd, data, XOR checksum and end byte. TRequestDecoder
 * walks the same layout one byte per Feed call, with Step_ as its state and the checksum built up
 * in Cs_, and returns a copy of Frame_ only when both checksum and end byte match.
 */
#include "sim/SimFrames.h"

namespace SimFrames {

uint8_t Checksum(uint8_t NDev, uint8_t Cmd, const uint8_t* Data, size_t Size) {
  uint8_t cs = NDev ^ static_cast<uint8_t>(Size) ^ Cmd;
  for (size_t i = 0; i < Size; ++i) cs ^= Data[i];
  return cs;
}

static std::vector<uint8_t> Encode(uint8_t S0, uint8_t S1, uint8_t NDev, uint8_t Cmd,
                                   const std::vector<uint8_t>& Data) {
  // Data beyond 255 bytes is cut, and the length byte and checksum both use n, so they agree with
  // what is sent.
  const size_t n = Data.size() > 255 ? 255 : Data.size();
  std::vector<uint8_t> f;
  f.reserve(n + 7);
  f.push_back(S0);
  f.push_back(S1);
  f.push_back(NDev);
  f.push_back(static_cast<uint8_t>(n));
  f.push_back(Cmd);
  f.insert(f.end(), Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(n));
  f.push_back(Checksum(NDev, Cmd, Data.data(), n));
  f.push_back(kEnd);
  return f;
}

std::vector<uint8_t> EncodeReply(uint8_t NDev, uint8_t Cmd, const std::vector<uint8_t>& Data) {
  return Encode(kRepStart0, kRepStart1, NDev, Cmd, Data);
}

std::vector<uint8_t> EncodeRequest(uint8_t NDev, uint8_t Cmd, const std::vector<uint8_t>& Data) {
  return Encode(kReqStart0, kReqStart1, NDev, Cmd, Data);
}

void TRequestDecoder::Reset() {
  Step_ = 0;
  Frame_.Data.clear();
}

std::optional<TRequestFrame> TRequestDecoder::Feed(uint8_t b) {
  switch (Step_) {
    case 0:
      if (b == kReqStart0) Step_ = 1;
      break;
    case 1:
      // A repeated F0 may be the real start of a frame after noise.
      Step_ = b == kReqStart1 ? 2 : (b == kReqStart0 ? 1 : 0);
      break;
    case 2:
      Frame_.NDev = b;
      Cs_ = b;
      Step_ = 3;
      break;
    case 3:
      Size_ = b;
      Cs_ ^= b;
      Frame_.Data.clear();
      Step_ = 4;
      break;
    case 4:
      Frame_.Cmd = b;
      Cs_ ^= b;
      // A zero-length request skips to the checksum: F0 0F 01 00 02 03 55 decodes as NDev 1, Cmd
      // 2, checksum 1 ^ 0 ^ 2 = 3.
      Step_ = Size_ == 0 ? 6 : 5;
      break;
    case 5:
      Frame_.Data.push_back(b);
      Cs_ ^= b;
      if (Frame_.Data.size() == Size_) Step_ = 6;
      break;
    case 6:
      // On a mismatch the checksum byte is discarded, not rescanned as a possible start byte.
      Step_ = b == Cs_ ? 7 : 0;
      break;
    case 7:
      Step_ = 0;
      if (b == kEnd) return Frame_;
      break;
  }
  return std::nullopt;
}

}  // namespace SimFrames
