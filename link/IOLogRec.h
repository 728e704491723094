#pragma once
// The binary exchange log: a file of 48-byte records without header, one
// record when a command is handed to the queue (Done 0) and one when the
// queue completes it (Done 1). Little-endian, written field by field:
//   0  8  DateTime  local time, days since 30 December 1899 (IEEE double)
//   8  1  Done      0 queued, 1 completed
//   9  1  NDev
//  10  1  Cmd
//  11  1  fill
//  12  4  Size      signed
//  16  1  Result
//  17  1  Ansf
//  18  2  fill
//  20  4  AStep     signed
//  24  4  TOut      unsigned
//  28  1  Block
//  29 16  Data      the first 16 data bytes, whatever Size says
//  45  3  fill
// Fill bytes are written as 0.
#include <QDateTime>
#include <array>
#include <cstdint>

#include "link/IOCmd.h"

class TDeviceLink;

constexpr int kIOLogRecSize = 48;
using TIOLogRec = std::array<uint8_t, kIOLogRecSize>;

// Local date and time as whole days since 30 December 1899 plus the
// fraction of the day.
double DateTimeToDays(const QDateTime& Local);

TIOLogRec MakeIOLogRec(const TIOCmd& Cmd, bool Done, double DateTime);

// Routes the queue's two log hooks of Link into its exchange log file: a
// record for every command handed to the queue and for every completed
// one, while a Connect with FWriteLog has the log on.
void AttachIOLog(TDeviceLink& Link);
