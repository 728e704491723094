#pragma once
// The simulated device's own view of the wire: it decodes host request
// frames (F0 0F NDev Size Cmd Data CS 55) from a byte stream of any chunking
// and encodes its reply frames (C0 03 ...). Kept apart from the program's
// link code on purpose, so a framing fault there is not mirrored here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace SimFrames {

struct TRequestFrame {
  uint8_t NDev = 0;
  uint8_t Cmd = 0;
  std::vector<uint8_t> Data;
};

// Byte-by-byte request decoder. A frame with a bad checksum or end byte is
// dropped; the decoder then looks for the next F0 0F.
class TRequestDecoder {
 public:
  // Feeds one byte; returns the request when this byte completed a valid frame.
  std::optional<TRequestFrame> Feed(uint8_t Byte);
  // Forgets a partly received frame (a new connection starts clean).
  void Reset();

 private:
  int Step_ = 0;
  uint8_t Size_ = 0;
  uint8_t Cs_ = 0;
  TRequestFrame Frame_;
};

constexpr uint8_t kReqStart0 = 0xF0;
constexpr uint8_t kReqStart1 = 0x0F;
constexpr uint8_t kRepStart0 = 0xC0;
constexpr uint8_t kRepStart1 = 0x03;
constexpr uint8_t kEnd = 0x55;

// XOR of NDev, Size, Cmd and the data bytes.
uint8_t Checksum(uint8_t NDev, uint8_t Cmd, const uint8_t* Data, size_t Size);

// A whole reply frame; Data holds at most 255 bytes (the caller keeps to that).
std::vector<uint8_t> EncodeReply(uint8_t NDev, uint8_t Cmd, const std::vector<uint8_t>& Data);

// A request frame as the host would send it (for tools and tests of the
// simulator itself).
std::vector<uint8_t> EncodeRequest(uint8_t NDev, uint8_t Cmd, const std::vector<uint8_t>& Data);

}  // namespace SimFrames
