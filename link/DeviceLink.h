#pragma once
// The device link's transports and their selection: the USB device, a
// serial port or a TCP connection, exactly one of them current. Every
// request frame leaves through the current transport's write routine and
// every received chunk reaches the command queue's reply parser in the GUI
// thread, in pieces of at most 2048 bytes.
//
// Threads: Connect, Disconnect and the receive paths run in the GUI thread;
// the queue thread writes. One lock keeps a transport from being closed or
// replaced while a write on it runs; it is never held while waiting on the
// GUI thread, and Connected never waits for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/ILink.h"
#include "link/IOCmd.h"
#include "link/transports/SerialTransport.h"  // EConvertError
#include "platform/Clock.h"

class IHostLookup;
class IUsbSerialLib;
class ITransport;
class TCommandQueue;
class TFT_Device;
class TCommPortDriver;
class TLanClient;
class TUsbTransport;
class TLanTransport;
class TFdWatch;
class TDeviceLinkWriter;

class TDeviceLink : public ILink {
 public:
  // The transport objects are made here and the queue thread started.
  explicit TDeviceLink(IUsbSerialLib& UsbLib, IClock& Clock = TSteadyClock::Instance());
  ~TDeviceLink() override;  // Shutdown()
  TDeviceLink(const TDeviceLink&) = delete;
  TDeviceLink& operator=(const TDeviceLink&) = delete;

  // Closes the current transport and opens the one the arguments name: USB
  // when ConnectFromUSB; else a serial port when the target begins with
  // "COM" in any letter case (COM<n> is /dev/ttyS<n-1>) or with "/dev/";
  // else TCP to the target as host, BaudRate's low 16 bits as port. An
  // empty target means "FTSERIAL" over USB at 115200. Returns Connected().
  // Throws EConvertError when the number after "COM" is not an integer.
  // A host name is looked up first, for at most the connect time-out, with
  // the GUI event loop running meanwhile (nested calls included). A lookup
  // slower than that fails this connect but goes on, and the address it
  // finds serves the next connects to that name for a while.
  bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
               bool FWriteLog) override;
  bool Disconnect();  // closes the current transport; always True
  // Whether the current transport is up; any thread, never waits for a
  // write in progress.
  bool Connected() override;
  bool SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate) override;
  bool SendAndWait(TIOCmd& Cmd) override;
  // DTR/RTS of the USB device; False unless the USB device is current and open.
  bool SetDTR(bool Val);
  bool SetRTS(bool Val);

  TCommandQueue& Queue();
  // Where host names are looked up; the system's resolver by default.
  void SetHostLookup(IHostLookup& Lookup);
  // Stops the queue thread (with a grace of about 2 s) and the read timers,
  // then closes the transport; Connect does nothing afterwards. Safe to
  // call twice. The USB reader thread ends with the object.
  void Shutdown();

  // What the last Connect used, for the window's boxes, and how many
  // Connects have written it (one that throws writes nothing).
  std::string STarget() const;
  bool UsbChecked() const;
  int BaudUsed() const;
  uint64_t ConnectCount() const;
  // The binary exchange log: on when the last Connect asked for it and its
  // file could be made. AppendLog adds one record (any thread); False when
  // the log is off or the write failed. A file that cannot be made or a
  // failed write turns the log off (said once on stderr); the link goes on.
  bool FWrLog() const;
  bool AppendLog(const uint8_t* Rec, int Size);

  // Folder of the binary exchange log; empty: "~Log" in the program folder.
  std::string LogDir;
  std::string LogFileName() const;  // the file of the current log, "" when off

  // Every received chunk (at most 2048 bytes), in the GUI thread, just
  // before the reply parser gets it.
  std::function<void(const uint8_t* Buff, int Sz)> OnRxChunk;

  // Told the link's state (green box when up, red when down) by every call
  // of Connected() made in the GUI thread, Connect and Disconnect included,
  // and when a receive path finds the link gone. Never from another thread.
  std::function<void(bool)> OnConnectedChanged;

  // Each transport's write routine (the queue writes through the current
  // one): sends Count bytes of Buff over that transport, reports success.
  bool WriteUSB(const uint8_t* Buff, int Count);
  bool WriteCOM(const uint8_t* Buff, int Count);
  bool WriteLan(const uint8_t* Buff, int Count);

  // Receive paths, GUI thread. The serial and TCP paths run when their
  // descriptor has something to read (each call reads once and hands on at
  // most 2048 bytes; TCP bytes beyond that follow on the next turns of the
  // event loop). Public so tests can drive a turn.
  void OnUSBData(TBuff_Read& Buff, int& Size);
  void tmrReadCPORTTimer();
  void tmrReadLanTimer();

  // Direct access for tests and the data-exchange window.
  TUsbTransport& Usb();  // its nFirstTxZeros: zero bytes ahead of every USB write
  TFT_Device& FTD();
  TCommPortDriver& cPort();
  TLanClient& idC();
  // The serial and TCP receive paths' watches: on while their transport is
  // open and read by them.
  TFdWatch& tmrReadCPORT();
  TFdWatch& tmrReadLan();

 private:
  friend class TDeviceLinkWriter;
  bool DisconnectLocked();
  bool WriteFrame(const uint8_t* Buf, int Count);
  // Opens T as the current transport; its receive watch follows it.
  bool OpenLocked(ITransport& T, const std::string& Target, int BaudRate);
  void CloseLocked(ITransport& T);
  // The receive watch of a transport; null for USB (its reader hands over).
  TFdWatch* WatchOf(ITransport& T);
  void StartLog();
  void StopLog();
  // Hands Sz received bytes to the parser in pieces of at most 2048.
  void Deliver(const uint8_t* Buff, size_t Sz);
  // GUI thread only (from another thread the watch finds out at its next
  // call): watches Fd, or nothing when Fd < 0.
  static void SetWatch(TFdWatch& Watch, int Fd);

  IClock& Clock_;
  IHostLookup* Lookup_;
  // Guards the transports: held by Connect, Disconnect, the close paths and
  // each write routine; the receive paths wait for it only briefly.
  mutable std::timed_mutex Mu_;
  std::unique_ptr<TUsbTransport> Usb_;
  std::unique_ptr<TSerialTransport> Serial_;
  std::unique_ptr<TLanTransport> Lan_;
  // The one current transport; TCP until a Connect chooses (closed).
  std::atomic<ITransport*> Current_{nullptr};
  std::unique_ptr<TFdWatch> tmrReadCPORT_;
  std::unique_ptr<TFdWatch> tmrReadLan_;
  std::unique_ptr<TDeviceLinkWriter> Writer_;
  std::unique_ptr<TCommandQueue> Queue_;
  bool FWrLog_ = false;
  std::string STarget_;
  // What Connect wrote back for the window's boxes.
  mutable std::mutex ShownMu_;
  std::string ShownTarget_;
  bool UsbChecked_ = false;
  int BaudUsed_ = 0;
  uint64_t ConnectCount_ = 0;
  bool ShutDown_ = false;
  std::vector<uint8_t> RxCopy_;  // GUI thread: a received chunk, out of the lock
  mutable std::mutex LogMu_;
  int LogFd_ = -1;
  std::string LogFile_;
};
