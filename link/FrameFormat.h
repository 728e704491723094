#pragma once
// The device's frame: start bytes, NDev, Size, Cmd, Size data bytes, XOR
// checksum of NDev..last data byte, end byte. Requests start F0 0F, replies
// C0 03; both end with 55.
#include <cstdint>

#include "link/IOCmd.h"

constexpr int kMaxFrame = 262;  // Size 255 + 7
constexpr int kMinFrame = 7;    // Size 0
constexpr uint8_t kReqStart0 = 0xF0;
constexpr uint8_t kReqStart1 = 0x0F;
constexpr uint8_t kRepStart0 = 0xC0;
constexpr uint8_t kRepStart1 = 0x03;
constexpr uint8_t kFrameEnd = 0x55;

// Request frame F0 0F NDev Size Cmd Data.. CS 55 into Out (room for
// kMaxFrame bytes). Returns its length (Size + 7), or 0 when Cmd.Size is
// outside 0..255: the command is refused and nothing is built.
int BuildRequestFrame(const TIOCmd& Cmd, uint8_t* Out);

// The device's reply frame C0 03 NDev Size Cmd Data.. CS 55, same rules.
int BuildReplyFrame(const TIOCmd& Cmd, uint8_t* Out);

// XOR of NDev, Size, Cmd and the first Size bytes of Data (Size 0..255).
uint8_t FrameChecksum(uint8_t NDev, uint8_t Size, uint8_t Cmd, const uint8_t* Data);
