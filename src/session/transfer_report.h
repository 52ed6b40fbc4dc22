// What the end of a file's transfer leaves beside the console: the reason it failed, given to
// the console's reason channel, and the line that bulletin-board software reads from the DSZLOG
// file when the run keeps one.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_context.h"

namespace kelvor {

// About how long the sender of a file of `bytes` takes at the protocol's standard pace on a line
// of `rate`: three reply endings of 100 ms per block and 17 around the file, the receiver's opening
// wait of 3.5 s, the 10 s of the closing "S/B" that nobody answers, a batch header's 9 s of fixed
// waits, and on a paced line the bytes of each block and its three codes. Blocks carry
// `block_size` - 7 bytes of data.
double StandardPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced, bool batch);
// The same when both ends run /T: the opening's 100 ms ending, each code after a guard instead of
// an ending (and on a line without a rate a millisecond of the host's turnaround), each block's
// bytes and codes on a paced line, the receiver's answer to the closing, a batch header's bytes.
double TurboPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced, bool batch);

// One file's transfer as the DSZLOG line tells it.
struct DszLogEntry {
  char Status = 'E';  // 'S' sent, 'R' received, 'E' failed either way
  int64_t Bytes = 0;
  int32_t Rate = 0;
  int64_t CharactersPerSecond = 0;
  int32_t Errors = 0;
  int32_t FlowStops = 0;  // not counted by this program: always 0
  int32_t BlockSize = 0;
  std::string Path;
};

// The line without its CR LF: "S  10240  9600 bps  312 cps   0 errors     0  255 PATH -1".
std::string DszLogLine(const DszLogEntry& entry);

// Measures one file's transfer from Start to End and reports it: a DSZLOG line when the run
// keeps one, for a failed transfer the reason (carrier lost, a block refused over and over, or no
// answer from the peer), and unless the run is quiet a line with the bytes, the time and the rate
// of a completed one.
class TransferReport {
 public:
  // `name` is the file's DOS name; `sending` tells the side.
  TransferReport(SessionContext& session, std::string name, bool sending);
  // The transfer begins; `size` is the size of a file to send (nothing for a receive). Unless the
  // run is quiet, a line says so, with the size and an estimate when they are known.
  void Start(int64_t size = -1);
  // `bytes`: the size of the file sent, or what a receive wrote. `left`: for a failed receive,
  // what is left of the file, said in the same reason line.
  void End(int64_t bytes, const std::string& left = "");
  // Only the DSZLOG line, as a failed transfer's: the run is ending in the middle of the file (a
  // file error, a signal), and the reason is said where the run ends.
  void EndAbandoned(int64_t bytes);

 private:
  SessionContext& session_;
  std::string name_;
  bool sending_;
  uint64_t started_ = 0;
  void WriteDszLog(int64_t bytes, bool complete);
  // "sending NAME" or "receiving NAME", the name shown printable.
  std::string Subject() const;
};

// A file's name as a reason on standard error shows it, printable: a name that carries a drive or
// starts at the root ("C:\TMP\DL\FOO.ZIP", the start directory in DOS form joined to a
// received name) by the host path it stands for; any other as it was given.
std::string ShownName(Dos& dos, const std::string& name);

// What went wrong, as the reason line says it (without the file it concerns).
std::string DescribeFailure(SessionContext& session, const TransferFailure& failure);
// "carrier lost: " and why, as the machine knows it.
std::string DescribeCarrierLoss(SessionContext& session);
// What the user can do about a failure of the line, in words for the end of its reason; empty
// for one that says so itself.
std::string WhatToDoAfter(const TransferFailure& failure);

}  // namespace kelvor
