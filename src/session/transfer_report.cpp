#include "session/transfer_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/trace_events.h"
#include "platform/file_error.h"
#include "platform/printable_text.h"
#include "protocol/block_exchange.h"
#include "session/text_routines.h"

namespace kelvor {

std::string DszLogLine(const DszLogEntry& entry) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%c %6lld %5ld bps %4lld cps %3ld errors %5ld %4ld ",
                entry.Status, static_cast<long long>(entry.Bytes), static_cast<long>(entry.Rate),
                static_cast<long long>(entry.CharactersPerSecond), static_cast<long>(entry.Errors),
                static_cast<long>(entry.FlowStops), static_cast<long>(entry.BlockSize));
  // Readers of the format split a line on blanks and take the field before the last one for the
  // name: a blank inside it is written as \x20 (a tab as \x09), so that the name stays one field
  // and no reader takes its first part for another file.
  std::string path;
  for (char c : entry.Path) {
    if (c == ' ') {
      path += "\\x20";
    } else if (c == '\t') {
      path += "\\x09";
    } else {
      path += c;
    }
  }
  return numbers + path + " -1";
}

std::string DescribeCarrierLoss(SessionContext& session) {
  const std::string trouble = session.port.LineTrouble(session.settings.Port);
  return "carrier lost: " +
         (trouble.empty() ? "the line hung up or the peer closed the connection" : trouble);
}

std::string DescribeFailure(SessionContext& session, const TransferFailure& failure) {
  const auto quoted = [](std::string_view code) { return "\"" + std::string(code) + "\""; };
  using Kind = TransferFailure::Kind;
  switch (failure.What()) {
    case Kind::CarrierLost:
      return DescribeCarrierLoss(session);
    case Kind::TooManyBadBlocks:
      return "a block failed " + std::to_string(kTriesPerBlock) + " times in a row (" +
             std::to_string(session.transfer.Retries) + " retries in all)";
    case Kind::TooLarge:
      return std::string(kTooLargeReason);
    case Kind::NoBlock:
      return "no answer: the peer never sent a block after our " + quoted(failure.Sent()) +
             ", through every try";
    case Kind::NeitherAnswer:
      return "no answer: the peer answered the block with neither " + quoted(failure.Awaited()) +
             " nor " + quoted(failure.OtherAwaited());
    case Kind::NoRepeat:
      return "no answer: the peer never sent " + quoted(failure.Awaited()) + " again";
    case Kind::NoAnswer:
      return "no answer: the peer never answered our " + quoted(failure.Sent()) + " with " +
             quoted(failure.Awaited()) + ", through every try";
    case Kind::None:
      break;
  }
  return "the transfer ended without a failure recorded";
}

std::string WhatToDoAfter(const TransferFailure& failure) {
  using Kind = TransferFailure::Kind;
  switch (failure.What()) {
    case Kind::CarrierLost:
      return "run both ends again once the line is back";
    case Kind::NoBlock:
    case Kind::NeitherAnswer:
    case Kind::NoRepeat:
    case Kind::NoAnswer:
      return "the line fell silent or the other end gave up (its own reason says which): run "
             "both ends again";
    case Kind::TooManyBadBlocks:
      return "the line is too noisy: run both ends again, at a lower rate (/B) or with smaller "
             "blocks (/Z)";
    case Kind::TooLarge:
    case Kind::None:
      break;
  }
  return "";
}

// The report holds a reference to the session, which must therefore outlive it.
TransferReport::TransferReport(SessionContext& session, std::string name, bool sending)
    : session_(session), name_(std::move(name)), sending_(sending) {}

namespace {

constexpr double kBatchHeaderSeconds = 9;
// A block's three codes: the sender's "ACK", the receiver's "S/B" and its answer.
constexpr int kCodeBytesPerBlock = 9;

// The blocks a file of `bytes` takes (an empty file still sends one), and a byte's time on a
// paced line.
int64_t BlocksOf(int64_t bytes, int16_t block_size) {
  // The lower bound of 1 keeps the division below from a zero or negative divisor when the block
  // size is 7 or less.
  const int64_t chunk = std::max<int64_t>(block_size - 7, 1);
  // Rounds up: at block size 255 a block carries 248 bytes, so 1000 bytes take (1000 + 247) / 248
  // = 5 blocks. A negative size counts as empty.
  return std::max<int64_t>((std::max<int64_t>(bytes, 0) + chunk - 1) / chunk, 1);
}
// A byte takes ten bit times, about 4.2 ms at 2400 bit/s. An unpaced line costs nothing per byte,
// and the test of the rate also prevents a division by zero.
double ByteSeconds(int32_t rate, bool paced) { return paced && rate > 0 ? 10.0 / rate : 0; }

}  // namespace

double StandardPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced,
                           bool batch) {
  constexpr double kReplyEndingSeconds = 0.1;
  constexpr double kEndingsAroundTheFile = 17;
  constexpr double kOpeningWaitSeconds = 3.5;
  // The sender's closing "S/B", which a receiver that has finished never answers: its three
  // tries wait out their reply timeouts. A line without a pace (TCP, a pseudo-terminal, standard
  // input and output) ends with the receiver's program, which closes it, and the sender's first
  // try ends there; between the files of a batch the receiver runs on, and the tries are waited
  // out there too.
  constexpr double kClosingSeconds = 10;
  const double closing = paced || batch ? kClosingSeconds : 0;
  return kEndingsAroundTheFile * kReplyEndingSeconds + kOpeningWaitSeconds + closing +
         (batch ? kBatchHeaderSeconds : 0) +
         static_cast<double>(BlocksOf(bytes, block_size)) *
             (3 * kReplyEndingSeconds + (block_size + kCodeBytesPerBlock) * ByteSeconds(rate, paced));
}

double TurboPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced, bool batch) {
  constexpr double kOpeningEndingSeconds = 0.1;
  constexpr int kCodesAroundTheFile = 14;
  constexpr int kCodeBytes = 3;
  // Where bytes leave at once, each turnaround waits for the host to hand the code over: over
  // TCP on one machine a turnaround takes the guard and about 0.2 ms more (bench/RESULTS.md,
  // section 8).
  constexpr double kHostTurnaroundSeconds = 0.0002;
  // A line without a pace delivers each code in one piece, so its guard is that line's
  // shortest, whatever its rate says.
  const double guard = static_cast<double>(TurboGuardNanoseconds(rate, paced, 0)) / 1e9;
  const double byte_seconds = ByteSeconds(rate, paced);
  const double turnaround = guard + (paced ? 0 : kHostTurnaroundSeconds);
  // The receiver answers the closing "S/B" (one more code), and between the files of a batch it
  // says when it waits for the header, which then goes at once: only its bytes count.
  constexpr int kClosingAnswer = 1;
  constexpr int kHeaderBytes = 3 + 12 + 2 + 1;
  constexpr int kBlockHeaderBytes = 7;
  return kOpeningEndingSeconds +
         (kCodesAroundTheFile + kClosingAnswer) * (turnaround + kCodeBytes * byte_seconds) +
         // Each block's header and codes, and the file's own bytes (the last block carries
         // what is left: with the closing no longer hiding it, a small file's last block shows).
         static_cast<double>(BlocksOf(bytes, block_size)) *
             (3 * turnaround + (kBlockHeaderBytes + kCodeBytesPerBlock) * byte_seconds) +
         static_cast<double>(bytes) * byte_seconds +
         (batch ? turnaround + kHeaderBytes * byte_seconds : 0);
}

namespace {

std::string Seconds(double seconds) {
  char text[32];
  // Two figures below a second: a small file under /T takes a few tenths.
  std::snprintf(text, sizeof text, seconds < 1 ? "%.2f s" : seconds < 10 ? "%.1f s" : "%.0f s",
                seconds);
  return text;
}

}  // namespace

std::string ShownName(Dos& dos, const std::string& name) {
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  const bool from_root = !name.empty() && name[0] == '\\';
  return EscapeUnprintable(drive || from_root ? dos.FullPath(name) : name);
}

std::string TransferReport::Subject() const {
  return (sending_ ? "sending " : "receiving ") + ShownName(session_.dos, name_);
}

void TransferReport::Start(int64_t size) {
  started_ = session_.port.ClockNanoseconds();
  if (session_.port.Tracing()) {
    const std::string direction = sending_ ? "sending" : "receiving";
    session_.port.Trace(size >= 0 ? TraceLine(TraceEvent::TransferBeginsSized,
                                              {direction, EscapeUnprintable(name_), std::to_string(size)})
                                  : TraceLine(TraceEvent::TransferBegins,
                                              {direction, EscapeUnprintable(name_)}));
  }
  const SessionSettings& settings = session_.settings;
  if (settings.Verbosity < 1) return;
  if (!sending_ || size < 0) {
    session_.console.Reason(Subject());
    return;
  }
  std::string line = Subject() + ": " + std::to_string(size) + " bytes, about " +
                     Seconds(StandardPaceSeconds(size, settings.BlockSize, settings.BaudRate,
                                                 settings.PacedLine, settings.BatchMode)) +
                     " at the standard pace";
  if (settings.Turbo) {
    line += ", " +
            Seconds(TurboPaceSeconds(size, settings.BlockSize, settings.BaudRate,
                                     settings.PacedLine, settings.BatchMode)) +
            " if the receiver runs /T too";
  }
  session_.console.Reason(line);
}

void TransferReport::End(int64_t bytes, const std::string& left) {
  const bool complete = session_.transfer.TransferComplete;
  const std::string direction = sending_ ? "sending" : "receiving";
  const std::string failure = complete ? "" : DescribeFailure(session_, session_.transfer.Failure);
  if (session_.port.Tracing()) {
    session_.port.Trace(complete ? TraceLine(TraceEvent::TransferComplete,
                                             {direction, EscapeUnprintable(name_), std::to_string(bytes)})
                                 : TraceLine(TraceEvent::TransferFailed,
                                             {direction, EscapeUnprintable(name_), failure}));
  }
  // The trace names the file as the run does; standard error by its host path.
  const std::string failed =
      complete ? ""
               : TraceLine(TraceEvent::TransferFailed,
                           {direction, ShownName(session_.dos, name_), failure});
  if (!complete) {
    // A batch receiver that will not take a file (one that exists there without /V) stays
    // silent from the file's opening on, and a sender cannot tell that from a line gone quiet:
    // it can only say where to look.
    const bool never_taken_up = sending_ && session_.settings.BatchMode &&
                                session_.transfer.BytesTransferred < 0;
    const std::string what_to_do = WhatToDoAfter(session_.transfer.Failure);
    session_.console.Reason(
        failed + (left.empty() ? "" : "; " + left) +
        (never_taken_up ? "; the receiver never took the file up: its reason says why (a file "
                          "that exists there needs /V), and the rest of the batch is not sent"
         : what_to_do.empty() ? ""
                              : "; " + what_to_do));
  } else if (session_.settings.Verbosity >= 1) {
    const double seconds =
        static_cast<double>(session_.port.ClockNanoseconds() - started_) / 1e9;
    const int64_t rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(bytes) / seconds) : 0;
    session_.console.Reason(ShownName(session_.dos, name_) + ": " + std::to_string(bytes) + " bytes in " +
                            Seconds(seconds) + ", " + std::to_string(rate) + " bytes/s");
  }
  WriteDszLog(bytes, complete);
}

void TransferReport::EndAbandoned(int64_t bytes) {
  if (session_.port.Tracing()) {
    session_.port.Trace(TraceLine(TraceEvent::TransferAbandoned,
                                  {sending_ ? "sending" : "receiving", EscapeUnprintable(name_),
                                   std::to_string(bytes)}));
  }
  WriteDszLog(bytes, false);
}

void TransferReport::WriteDszLog(int64_t bytes, bool complete) {
  if (session_.settings.DszLog.empty()) return;
  const uint64_t elapsed = session_.port.ClockNanoseconds() - started_;
  // Whole milliseconds, at least one, so that an instant transfer has a rate too.
  const uint64_t milliseconds = std::max<uint64_t>(elapsed / 1'000'000, 1);
  DszLogEntry entry;
  entry.Status = complete ? (sending_ ? 'S' : 'R') : 'E';
  entry.Bytes = std::max<int64_t>(bytes, 0);
  entry.Rate = session_.settings.BaudRate;
  entry.CharactersPerSecond =
      static_cast<int64_t>(static_cast<uint64_t>(entry.Bytes) * 1000 / milliseconds);
  entry.Errors = session_.transfer.Retries;
  entry.BlockSize = session_.settings.BlockSize;
  entry.Path = EscapeUnprintable(session_.dos.FullPath(name_));
  // The transfer's outcome stands whether or not its log line can be written.
  try {
    session_.dos.AppendToHostFile(session_.settings.DszLog, DszLogLine(entry) + "\r\n");
  } catch (const FileError& error) {
    session_.console.Reason("DSZLOG line not written: " + EscapeUnprintable(error.what()));
  }
}

}  // namespace kelvor
