#include "session/sending_side.h"

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "platform/printable_text.h"
#include "platform/trace_events.h"
#include "protocol/file_send.h"
#include "session/activity_log.h"
#include "session/batch_header.h"
#include "session/text_routines.h"
#include "session/transfer_report.h"

namespace kelvor {

std::string DirectoryPrefix(std::string_view name) {
  const auto last = name.find_last_of(":\\/");
  if (last == std::string_view::npos) return {};
  return std::string(name.substr(0, last + 1));
}

std::string ChooseTypeSuffix(std::string_view name) {
  return IsTextFileName(name) ? ",s" : ",p";
}

double TransferEstimate(int32_t size, int16_t block_size, int32_t rate) {
  const double b = block_size;
  const double r = rate;
  const double per_block = (b - 40) / 215 * 0.55 + (b + 9) * 8 / (0.75 * r) + 0.3;
  return (static_cast<double>(size) / (b - 9) + 1) * per_block + 20;
}

int32_t EstimateMinutes(double estimate_seconds) {
  return static_cast<int32_t>(std::lround(estimate_seconds / 60));
}

namespace {

void SendOneFile(SessionContext& session, const std::string& prefix, const std::string& found) {
  const SessionSettings& settings = session.settings;
  SessionState& state = session.state;
  Console& console = session.console;

  session.transfer.TransferComplete = false;
  // In capitals, as DOS names are; with --keep-names as the search found it, for a receiver that
  // keeps names as sent. The header announces it in the receiver's characters (NameAsAnnounced);
  // everything shown and logged shows it as the host spells it.
  state.CurrentFileName = settings.KeepNames ? found : UpperCase(found);
  console.WriteLine("Filename: " + EscapeUnprintable(prefix + state.CurrentFileName));
  state.TypeSuffix = ChooseTypeSuffix(UpperCase(state.CurrentFileName));
  // The name as the search found it: on a host that tells letter cases apart, the upper-cased
  // name could resolve to a different file.
  state.DataFile = session.dos.OpenForReading(prefix + found);
  if (!state.DataFile) {
    console.Reason("cannot open " + ShownName(session.dos, prefix + found) + ": " +
                   session.dos.LastFailure());
    console.WriteLine();
    console.WriteLine("File Not Found.");
    console.WriteLine();
    if (settings.BatchMode) {
      console.WriteLine();
      console.WriteLine("Skipped!");
      console.WriteLine();
    } else {
      state.StopRequested = true;
    }
    console.WriteLine();
    return;
  }

  const int32_t size = state.DataFile->Size();
  console.WriteLine("File Size: " + LongToText(size));
  console.WriteLine(
      "Est. Time: " +
      LongToText(EstimateMinutes(TransferEstimate(size, settings.BlockSize, settings.BaudRate))) +
      " Min(s)");
  console.WriteLine();
  // A turbo sender leaves what waits unread to the file's opening, which keeps a receiver's whole
  // "GOO" and throws everything else away (ControlCodes::ExchangeOpeningCode), and to a batch
  // header's wait, which reads past anything that is not the receiver's readiness.
  if (!settings.Turbo) session.port.PortPurgeInput(settings.Port);
  session.port.PortPurgeOutput(settings.Port);
  console.WriteLine();
  TransferReport report(session, prefix + found, true);
  if (settings.BatchMode) {
    if (session.port.Tracing()) {
      session.port.Trace(TraceLine(TraceEvent::BatchHeaderFor, {EscapeUnprintable(prefix + found)}));
    }
    SendBatchHeader(session);
  }
  // After the header's fixed pauses, as the receiving side counts: both tell the file's pace.
  report.Start(size);
  try {
    session.protocol.SendFile();
  } catch (...) {
    // A file error or a signal ends the run here: a bulletin board still gets its line.
    report.EndAbandoned(std::max<int64_t>(session.transfer.BytesTransferred, 0));
    throw;
  }
  console.WriteLine();
  report.End(session.transfer.TransferComplete ? size : session.transfer.BytesTransferred);
  if (session.transfer.TransferComplete && settings.OpusMode) {
    AppendLogLine(session.dos, "Sent " + EscapeUnprintable(state.CurrentFileName) +
                                   state.TypeSuffix + " " + LongToText(size));
  }
  if (!session.transfer.TransferComplete) state.StopRequested = true;
  state.DataFile->Close();
  state.DataFile.reset();
}

}  // namespace

void SendSessionFiles(SessionContext& session) {
  SessionState& state = session.state;
  const std::string prefix = DirectoryPrefix(state.CurrentFileName);
  std::vector<std::string> matches = session.dos.FindFiles(state.CurrentFileName);
  // A host path names its file as it is spelt, where DOS's search also finds the names that
  // differ from it only in case ("game.zip" beside "GAME.ZIP").
  const std::string last = state.CurrentFileName.substr(prefix.size());
  if (state.CurrentFileName.find('/') != std::string::npos &&
      last.find_first_of("*?") == std::string::npos &&
      std::find(matches.begin(), matches.end(), last) != matches.end()) {
    matches = {last};
  }
  if (matches.empty()) {
    const std::string shown = EscapeUnprintable(state.CurrentFileName);
    session.console.WriteLine("Unable to locate: " + shown);
    session.console.WriteLine();
    session.console.Reason(
        state.CurrentFileName.empty()
            ? std::string("no file to send was named: give its name after the options")
            : shown + " matches no file in " +
                  EscapeUnprintable(session.dos.FullPath(prefix.empty() ? "." : prefix)));
  }
  for (const std::string& found : matches) {
    if (state.StopRequested) break;
    if (session.port.CarrierLost()) {
      // The peer went between the carrier check and the file (or between two files): the run
      // fails unless a file of it got through, and then says why once.
      if (!session.transfer.TransferComplete) {
        session.console.Reason("sending " + ShownName(session.dos, prefix + found) + " failed: " +
                               DescribeCarrierLoss(session) +
                               ", before the file began; run both ends again");
      }
      break;
    }
    SendOneFile(session, prefix, found);
    if (!session.settings.BatchMode) state.StopRequested = true;
  }
  if (!session.settings.BatchMode) state.StopRequested = true;
}

}  // namespace kelvor
