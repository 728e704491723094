#pragma once
// The USB device: one USB-serial chip opened by its serial number through
// the driver library, and the reader thread that sleeps in the library
// until bytes arrive and hands each chunk (at most 2048 bytes) to the owner
// in the GUI thread, in order, without waiting for it.
//
// One lock guards every library call but the reader's wait, which runs
// without it so that writes and a close never wait for it. Every open
// starts a new generation; a chunk read, a failed wait or a close
// requested under an older generation never acts on a later open's device.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/IOCmd.h"
#include "platform/GuiThread.h"
#include "platform/UsbSerialLib.h"

// New-data callback: Size valid bytes at the start of Buff; GUI thread.
using TProcNewData = std::function<void(TBuff_Read& Buff, int& Size)>;

class TFT_Device;

class TFTDI_Thread {
 public:
  TFTDI_Thread(TFT_Device& Owner, TProcNewData CBProc);
  ~TFTDI_Thread();  // Terminate()
  TFTDI_Thread(const TFTDI_Thread&) = delete;
  TFTDI_Thread& operator=(const TFTDI_Thread&) = delete;

  // Stops the thread and waits for it (GUI thread: releases a hand-over
  // that is waiting for it).
  void Terminate();

  TProcNewData ProcNewData;

  // Longest single wait in the library for received bytes, ms (a close
  // ends it at once, so it only bounds a wait nothing else ends), and the
  // idle period without a device (an open wakes the reader at once).
  static constexpr int kWaitMs = 1000;
  static constexpr int kIdleMs = 1000;
  // Chunks the reader hands over without waiting before it waits for the
  // GUI thread (128 KiB at most in memory).
  static constexpr int kMaxChunksInFlight = 64;

 private:
  void Execute();
  TFT_Device& Owner_;
  TGuiInvoker Invoker_;
  // Chunks handed to the GUI thread and not yet taken by it.
  std::atomic<int> ChunksInFlight_{0};
  TUsbHandle FTHandle = 0;  // the thread's copy of the owner's handle
  uint64_t FTGen = 0;       // generation of FTHandle
  std::thread Thread_;
};

class TFT_Device {
 public:
  TFT_Device(IUsbSerialLib& Lib, TProcNewData CBProc);
  ~TFT_Device();  // stops the reader, closes the device
  TFT_Device(const TFT_Device&) = delete;
  TFT_Device& operator=(const TFT_Device&) = delete;

  // Opens the device whose serial number is SN (its first 49 characters go
  // to the library). False when a device is already open or the open fails.
  bool OpenFTDI(const std::string& SN);
  bool CloseFTDI();  // always True
  bool Connected() const { return F_Handle.load() != 0; }
  // Sends the first WriteCount bytes of BuffWrite, retrying what the
  // library did not take every 1 ms. False on a library error, when the
  // device is closed with bytes pending, or when the library keeps taking
  // nothing for WriteGiveUpTries calls in a row.
  bool WriteFTDI();
  bool SetTimeOuts(uint32_t ReadTimeOut, uint32_t WriteTimeOut);
  bool SetBaudRate(uint32_t BaudRate);
  bool SetDivisor(uint16_t Divisor);
  bool SetDataCharacteristics(uint8_t DataBits, uint8_t StopBits, uint8_t Parity);
  bool SetFlowControl(uint32_t FlowControl, uint8_t XonChar, uint8_t XoffChar);
  bool ResetDevice();
  bool SetDtr();
  bool ClrDtr();
  bool SetRts();
  bool ClrRts();
  bool GetModemStatus(bool& CTS, bool& DSR, bool& RI, bool& DCD);
  bool GetLatencyTimer(uint8_t& Latency);
  bool SetLatencyTimer(uint8_t Latency);
  bool GetBitMode(uint8_t& BitMode);
  bool SetBitMode(uint8_t Mask, uint8_t Enable);
  bool SetBuffSize(uint32_t InSize, uint32_t OutSize);
  bool GetStatus(uint32_t& RXBytes, uint32_t& TXBytes, uint32_t& EventStatus);
  bool WaitOnMask(uint32_t Mask);
  int ListFTDI(std::vector<std::string>& S_SN, std::vector<std::string>& S_Des);
  bool FindFTDI(const std::string& SN);

  TBuff_Write BuffWrite{};
  int WriteCount = 0;            // bytes of BuffWrite to send; the unsent rest after a failure
  int WritenCount = 0;           // what the last library write accepted
  std::atomic<uint32_t> Res{0};  // status of the last library call
  std::string FT_SN;             // serial number of the last successful open
  int WriteGiveUpTries = 1000;   // write calls in a row that took nothing

  static constexpr size_t kIOACharLen = 49;

 private:
  friend class TFTDI_Thread;
  // Calls Fn(handle) under the lock when a device is open; Res := its status.
  template <typename F>
  bool CallOpen(F Fn);
  void CloseLocked();

  IUsbSerialLib& Lib_;
  mutable std::mutex Mu_;  // every library call, the handle and the generation
  std::condition_variable Wake_;
  std::atomic<TUsbHandle> F_Handle{0};
  uint64_t Gen_ = 0;
  bool Stop_ = false;
  TFTDI_Thread rdThread;  // last: starts after the fields above exist
};
