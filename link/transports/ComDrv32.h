#pragma once
// The serial-port driver: opens a numbered port ("COM<n>" is /dev/ttyS<n-1>)
// or a device path, applies the line settings of its properties, writes
// with a give-up time and reads what has arrived. A polling tick (every
// ComPortPollingDelay ms in the GUI thread) passes received data to
// OnReceiveData, or cuts it into packets of PacketSize for OnReceivePacket.
// The tick runs only while the port is open and it has work: a data
// handler or a packet size is set. Without either it would do nothing but
// wake the GUI thread, as reads then go through ComPortReceiveData.
//
// One lock of its own guards the descriptor: a write (any thread, seconds
// when it waits for room) and the polling tick (GUI thread) never use it
// at once, and a port found gone by either closes itself (Connected turns
// False) under that lock. A tick that finds a write in progress skips its
// turn. Connected never waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/TermiosPort.h"

class TTimer;

enum TComPortDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum TComPortStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum TComPortParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TComPortHwHandshaking { hhNONE, hhRTSCTS };
enum TComPortSwHandshaking { shNONE, shXONXOFF };
enum TPacketMode { pmDiscard, pmPass };

using TComPortReceiveDataEvent = std::function<void(const uint8_t* DataPtr, int DataSize)>;
using TComPortReceivePacketEvent =
    std::function<void(const uint8_t* Packet, int DataSize, uint32_t ElapsedTime)>;

class TCommPortDriver {
 public:
  explicit TCommPortDriver(IClock& Clock = TSteadyClock::Instance(),
                           IModemLines& Lines = TTtyModemLines::Instance());
  ~TCommPortDriver();  // Disconnect()
  TCommPortDriver(const TCommPortDriver&) = delete;
  TCommPortDriver& operator=(const TCommPortDriver&) = delete;

  // Opens the port and starts polling. True at once when already open.
  // False when the port can't be opened, is not a terminal, or refuses the
  // line settings.
  bool Connect();
  void Disconnect();
  bool Connected() const { return Port_.IsOpen(); }
  void FlushBuffers(bool inBuf, bool outBuf);
  uint16_t OutFreeSpace();
  // Writes DataSize bytes; returns the count sent, negated when it gave up
  // after OutputTimeout ms without progress or the port went away; 0 when
  // not connected or DataSize <= 0.
  int SendData(const void* DataPtr, int DataSize);
  bool SendString(const std::string& s);
  bool SendZString(const char* s);
  void ToggleDTR(bool onOff);
  void ToggleRTS(bool onOff);
  // One read of what has arrived, at most ComPortInBufSize bytes, into the
  // driver's buffer (valid until the next read). False when closed (DataPtr
  // and DataSize untouched) or when the port went away.
  bool ComPortReceiveData(const uint8_t*& DataPtr, uint32_t& DataSize);
  // The polling tick (the timer calls it; public for tests).
  void PollTick();

  // The device path the port number names: "/dev/ttyS<n-1>", or ComPortPath
  // when that is set.
  std::string PortPath() const;

  uint16_t ComPort() const { return FComPort; }
  void SetComPort(uint16_t Value);  // ignored while connected
  // A device path used in place of the port number ("" = use the number).
  const std::string& ComPortPath() const { return FComPortPath; }
  void SetComPortPath(const std::string& Value);  // ignored while connected
  uint32_t ComPortSpeed() const { return FComPortBaudRate; }
  void SetComPortSpeed(uint32_t Value);
  TComPortDataBits ComPortDataBits() const { return FComPortDataBits; }
  void SetComPortDataBits(TComPortDataBits Value);
  TComPortStopBits ComPortStopBits() const { return FComPortStopBits; }
  void SetComPortStopBits(TComPortStopBits Value);
  TComPortParity ComPortParity() const { return FComPortParity; }
  void SetComPortParity(TComPortParity Value);
  TComPortHwHandshaking ComPortHwHandshaking() const { return FComPortHwHandshaking; }
  void SetComPortHwHandshaking(TComPortHwHandshaking Value);
  TComPortSwHandshaking ComPortSwHandshaking() const { return FComPortSwHandshaking; }
  void SetComPortSwHandshaking(TComPortSwHandshaking Value);
  uint16_t ComPortInBufSize() const { return FComPortInBufSize; }
  void SetComPortInBufSize(uint16_t Value);
  uint16_t ComPortOutBufSize() const { return FComPortOutBufSize; }
  void SetComPortOutBufSize(uint16_t Value);
  int16_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int16_t Value);
  int32_t PacketTimeout() const { return FPacketTimeout; }
  void SetPacketTimeout(int32_t Value);
  TPacketMode PacketMode() const { return FPacketMode; }
  void SetPacketMode(TPacketMode Value) { FPacketMode = Value; }
  uint16_t ComPortPollingDelay() const { return FComPortPollingDelay; }
  void SetComPortPollingDelay(uint16_t Value);
  bool EnableDTROnOpen() const { return FEnableDTROnOpen; }
  void SetEnableDTROnOpen(bool Value) { FEnableDTROnOpen = Value; }
  uint16_t OutputTimeout() const { return FOutputTimeout; }
  void SetOutputTimeout(uint16_t Value) { FOutputTimeout = Value; }
  // The open descriptor, -1 when closed. Writing -1 detaches the port
  // without closing it; another value closes the current port and takes
  // that descriptor (no line settings are applied to it).
  int ComHandle() const { return Port_.Fd(); }
  void SetComHandle(int Value);
  // Size of the receive buffer (always ComPortInBufSize).
  size_t ReceiveBufferSize() const { return FTempInBuffer.size(); }

  const TComPortReceiveDataEvent& OnReceiveData() const { return FComPortReceiveData; }
  void SetOnReceiveData(TComPortReceiveDataEvent Value);
  const TComPortReceivePacketEvent& OnReceivePacket() const { return FComPortReceivePacket; }
  void SetOnReceivePacket(TComPortReceivePacketEvent Value);
  // Whether the polling tick is switched on.
  bool Polling() const;

  // The line settings the properties ask for.
  TTermiosSettings Settings() const;

 private:
  // The *Locked routines run with PortMu_ held.
  void ApplyPortSettings();
  void FlushLocked(bool inBuf, bool outBuf);
  void DisconnectLocked();
  bool ReceiveLocked(const uint8_t*& DataPtr, uint32_t& DataSize);
  void Lost();  // the port went away: close it (PortMu_ held)
  void StartPolling();
  void StopPolling();
  // Starts or stops the tick as the port's state and the properties ask.
  void UpdatePolling();
  bool TickHasWork() const { return FPacketSize > 0 || FComPortReceiveData != nullptr; }

  IClock& Clock_;
  mutable std::mutex PortMu_;  // the descriptor and every use of it
  TTermiosPort Port_;
  std::unique_ptr<TTimer> Timer_;
  uint16_t FComPort = 2;
  std::string FComPortPath;
  uint32_t FComPortBaudRate = 9600;
  TComPortDataBits FComPortDataBits = db8BITS;
  TComPortStopBits FComPortStopBits = sb1BITS;
  TComPortParity FComPortParity = ptNONE;
  TComPortHwHandshaking FComPortHwHandshaking = hhNONE;
  TComPortSwHandshaking FComPortSwHandshaking = shNONE;
  uint16_t FComPortInBufSize = 2048;
  uint16_t FComPortOutBufSize = 2048;
  int16_t FPacketSize = -1;
  int32_t FPacketTimeout = -1;
  TPacketMode FPacketMode = pmDiscard;
  uint16_t FComPortPollingDelay = 50;
  bool FEnableDTROnOpen = true;
  uint16_t FOutputTimeout = 4000;
  TComPortReceiveDataEvent FComPortReceiveData;
  TComPortReceivePacketEvent FComPortReceivePacket;
  std::vector<uint8_t> FTempInBuffer;
  uint32_t FFirstByteOfPacketTime = 0xFFFFFFFF;
};

// Milliseconds a packet of PacketSize bytes takes on the line at BaudRate
// (ten bits a byte), rounded up.
uint32_t PacketTransferTime(uint32_t BaudRate, int PacketSize);
