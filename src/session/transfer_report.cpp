#include "session/transfer_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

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

std::string CarrierLostCause(SessionContext& session) {
  const std::string trouble = session.port.LineTrouble(session.settings.Port);
  return "carrier lost: " +
         (trouble.empty() ? "the line hung up or the peer closed the connection" : trouble);
}

std::string FailureCause(SessionContext& session) {
  const TransferState& transfer = session.transfer;
  const auto quoted = [](std::string_view code) { return "\"" + std::string(code) + "\""; };
  switch (transfer.Failure) {
    case TransferFailure::CarrierLost:
      return CarrierLostCause(session);
    case TransferFailure::TooManyBadBlocks:
      return "a block failed " + std::to_string(kTriesPerBlock) + " times in a row (" +
             std::to_string(transfer.Retries) + " retries in all)";
    case TransferFailure::TooLarge:
      return std::string(kTooLargeReason);
    case TransferFailure::NoAnswer: {
      const std::string sent = quoted(transfer.SentCode);
      if (transfer.AwaitedCode.empty()) {
        return "no answer: the peer never sent a block after our " + sent + ", through every try";
      }
      if (!transfer.OtherAwaitedCode.empty()) {
        return "no answer: the peer answered the block with neither " +
               quoted(transfer.AwaitedCode) + " nor " + quoted(transfer.OtherAwaitedCode);
      }
      if (transfer.SentCode.empty()) {
        return "no answer: the peer never sent " + quoted(transfer.AwaitedCode) + " again";
      }
      return "no answer: the peer never answered our " + sent + " with " +
             quoted(transfer.AwaitedCode) + ", through every try";
    }
    case TransferFailure::None:
      break;
  }
  return "the transfer ended without a cause recorded";
}

TransferReport::TransferReport(SessionContext& session, std::string name, bool sending)
    : session_(session), name_(std::move(name)), sending_(sending) {}

namespace {

constexpr double kBatchHeaderSeconds = 9;
// A block's three codes: the sender's "ACK", the receiver's "S/B" and its answer.
constexpr int kCodeBytesPerBlock = 9;

// The blocks a file of `bytes` takes (an empty file still sends one), and a byte's time on a
// paced line.
int64_t BlocksOf(int64_t bytes, int16_t block_size) {
  const int64_t chunk = std::max<int64_t>(block_size - 7, 1);
  return std::max<int64_t>((std::max<int64_t>(bytes, 0) + chunk - 1) / chunk, 1);
}
double ByteSeconds(int32_t rate, bool paced) { return paced && rate > 0 ? 10.0 / rate : 0; }

}  // namespace

double StandardPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced,
                           bool batch) {
  constexpr double kReplyEndingSeconds = 0.1;
  constexpr double kEndingsAroundTheFile = 17;
  constexpr double kOpeningWaitSeconds = 3.5;
  // The sender's closing "S/B", which a receiver that has finished never answers: its three
  // tries wait out their reply timeouts.
  constexpr double kClosingSeconds = 10;
  return kEndingsAroundTheFile * kReplyEndingSeconds + kOpeningWaitSeconds + kClosingSeconds +
         (batch ? kBatchHeaderSeconds : 0) +
         static_cast<double>(BlocksOf(bytes, block_size)) *
             (3 * kReplyEndingSeconds + (block_size + kCodeBytesPerBlock) * ByteSeconds(rate, paced));
}

double TurboPaceSeconds(int64_t bytes, int16_t block_size, int32_t rate, bool paced, bool batch) {
  constexpr double kOpeningEndingSeconds = 0.1;
  constexpr int kCodesAroundTheFile = 14;
  constexpr int kCodeBytes = 3;
  // Where bytes leave at once, each turnaround waits for the host to hand the code over.
  constexpr double kHostTurnaroundSeconds = 0.001;
  const double guard = TurboGuardMs(rate) / 1000.0;
  const double byte_seconds = ByteSeconds(rate, paced);
  const double turnaround = guard + (paced ? 0 : kHostTurnaroundSeconds);
  return kOpeningEndingSeconds + kCodesAroundTheFile * (turnaround + kCodeBytes * byte_seconds) +
         static_cast<double>(BlocksOf(bytes, block_size)) *
             (3 * turnaround + (block_size + kCodeBytesPerBlock) * byte_seconds) +
         kClosingListenMs / 1000.0 + (batch ? kBatchHeaderSeconds : 0);
}

namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10 ? "%.1f s" : "%.0f s", seconds);
  return text;
}

}  // namespace

std::string TransferReport::Subject() const {
  return (sending_ ? "sending " : "receiving ") + EscapeUnprintable(name_);
}

void TransferReport::Start(int64_t size) {
  started_ = session_.port.ClockNanoseconds();
  if (session_.port.Tracing()) {
    session_.port.Trace(Subject() + (size >= 0 ? ", " + std::to_string(size) + " bytes" : ""));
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
  const std::string failed = complete ? "" : Subject() + " failed: " + FailureCause(session_);
  if (session_.port.Tracing()) {
    session_.port.Trace(complete ? Subject() + " complete, " + std::to_string(bytes) + " bytes"
                                 : failed);
  }
  if (!complete) {
    session_.console.Reason(failed + (left.empty() ? "" : "; " + left));
  } else if (session_.settings.Verbosity >= 1) {
    const double seconds =
        static_cast<double>(session_.port.ClockNanoseconds() - started_) / 1e9;
    const int64_t rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(bytes) / seconds) : 0;
    session_.console.Reason(EscapeUnprintable(name_) + ": " + std::to_string(bytes) + " bytes in " +
                            Seconds(seconds) + ", " + std::to_string(rate) + " bytes/s");
  }
  WriteDszLog(bytes, complete);
}

void TransferReport::EndAbandoned(int64_t bytes) {
  if (session_.port.Tracing()) {
    session_.port.Trace(Subject() + " abandoned after " + std::to_string(bytes) + " bytes");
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
