#include "session/batch_header.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "session/code_page_437.h"
#include "session/transfer_report.h"

namespace kelvor {

std::string NameAsAnnounced(std::string_view name, bool keep_names) {
  if (keep_names) return std::string(name);
  std::optional<std::string> in_code_page = Utf8ToCp437(name);
  return in_code_page ? *std::move(in_code_page) : std::string(name);
}

void SendBatchHeader(SessionContext& session) {
  session.console.WriteLine("Waiting For Receiver to Get Ready . . .");
  session.console.WriteLine();
  // A turbo sender listens through the wait for a turbo receiver's readiness and sends the header
  // once it has heard it; from any other receiver it hears nothing and waits the whole time.
  bool ready = false;
  if (session.settings.Turbo) {
    ready = session.protocol.Codes().AwaitReady(kHeaderLeadMs);
  } else {
    session.port.Wait(kHeaderLeadMs);
  }
  std::string header(3, static_cast<char>(kHeaderTab));
  header += NameAsAnnounced(session.state.CurrentFileName, session.settings.KeepNames);
  header += session.state.TypeSuffix;
  header += static_cast<char>(kHeaderEnd);
  session.port.PortSendString(header);
  // A receiver that said it was ready has the header as soon as its bytes are through, creates the
  // file and opens it with its "GOO": the sender waits for that, no longer than it would have
  // waited, and leaves it unread for the opening, which takes it (ControlCodes::
  // ExchangeOpeningCode). Nothing is purged: the header may still be leaving.
  if (ready) {
    session.port.WaitForByte(static_cast<int16_t>(kHeaderTrailMs));
    return;
  }
  session.port.Wait(kHeaderTrailMs);
  session.port.PortPurgeInput(session.settings.Port);
  session.port.PortPurgeOutput(session.settings.Port);
}

namespace {

// How long the line must stay quiet after the carrier went before the header wait ends: three
// character times at the port's rate, and at least a tick. Bytes the peer sent before it hung up
// (an end-of-batch marker, then the hang-up) are still arriving behind the drop, one character
// time apart.
int16_t QuietAfterDropMs(int32_t baud_rate) {
  constexpr int32_t kCharacters = 3;
  constexpr int32_t kBitsPerCharacter = 10;
  constexpr int32_t kLongestMs = 1000;
  const int32_t characters =
      baud_rate > 0 ? (kCharacters * kBitsPerCharacter * 1000 + baud_rate - 1) / baud_rate : 0;
  return static_cast<int16_t>(std::clamp<int32_t>(characters, kTickMs, kLongestMs));
}

// Spends ticks until a byte is waiting or the budget is used up. A tick is a plain 10 ms wait:
// a byte that arrives during it is seen when it has run out, so the budget measures waiting, not
// bytes. Ticks pass only while nothing is waiting, so the budget is also spent once the phase's
// whole time has passed on the machine's clock (`deadline`): a line that never pauses ends the
// phase as a silent one does. A carrier lost while the carrier is watched spends the budget
// (nobody is left to send a header), but only once every byte the line delivered before the drop
// has been read and judged: the line has then been quiet for a few character times.
void WaitTicks(SessionContext& session, int32_t& ticks, int32_t budget, uint64_t deadline) {
  while (ticks < budget) {
    if (session.port.Passed(deadline)) {
      ticks = budget;
      break;
    }
    if (session.port.PortByteReady(session.settings.Port)) break;
    if (session.port.CarrierLost()) {
      session.port.WaitForByte(QuietAfterDropMs(session.settings.BaudRate));
      if (session.port.PortByteReady(session.settings.Port)) break;
      ticks = budget;
      break;
    }
    ticks += session.port.WaitWholeStepsWhileCarrier(budget - ticks, kTickMs);
  }
}

}  // namespace

void ReceiveBatchHeader(SessionContext& session) {
  PortAccess& port = session.port;
  SessionState& state = session.state;
  Console& console = session.console;
  port.PortPurgeInput(session.settings.Port);
  port.PortPurgeOutput(session.settings.Port);

  // Tab phase. Anything before the first tab is line noise; the byte after three tabs is the
  // first character of the name, or the EOT of the end marker.
  int32_t ticks = 0;
  int tabs = 0;
  uint8_t c = 0;
  uint64_t deadline = port.DeadlineAfter(kTabPhaseTicks * kTickMs);
  // A turbo receiver says it is ready, and says it again each kReadySignalTicks while nothing
  // has come (a sender that opened its line later has not heard it).
  session.protocol.Codes().SignalReady();
  int32_t next_signal = session.settings.Turbo ? kReadySignalTicks : kTabPhaseTicks;
  for (;;) {
    // Once a tab has come the header is on its way: the phase's budget is its own again.
    WaitTicks(session, ticks, tabs == 0 ? std::min(kTabPhaseTicks, next_signal) : kTabPhaseTicks,
              deadline);
    if (ticks >= next_signal && ticks < kTabPhaseTicks && tabs == 0 &&
        !port.PortByteReady(session.settings.Port)) {
      session.protocol.Codes().SignalReady();
      next_signal += kReadySignalTicks;
      continue;
    }
    c = port.PortReadByteOrZero();
    if (c == kHeaderTab || tabs == 3) ++tabs;
    if ((tabs > 0 && c != kHeaderTab) || tabs == 4 || ticks == kTabPhaseTicks) break;
  }
  if (tabs != 4) state.StopRequested = true;
  state.CurrentFileName.clear();

  if (c == kEndOfTransmission) {
    state.StopRequested = true;
    session.transfer.TransferComplete = true;
    console.WriteLine();
    console.WriteLine("End of transmission.");
    console.WriteLine();
    state.CurrentFileName = "END";
    console.WriteLine();
  }

  if (!state.StopRequested) {
    ticks = 0;
    deadline = port.DeadlineAfter(kNamePhaseTicks * kTickMs);
    while (c != kHeaderEnd && ticks < kNamePhaseTicks &&
           state.CurrentFileName.size() < kMaxHeaderNameLength) {
      state.CurrentFileName += static_cast<char>(c);
      WaitTicks(session, ticks, kNamePhaseTicks, deadline);
      if (ticks < kNamePhaseTicks) c = port.PortReadByteOrZero();
    }
    if (ticks >= kNamePhaseTicks) {
      console.WriteLine();
      console.WriteLine("No Files to be Sent.");
      state.StopRequested = true;
    }
  }

  if (state.CurrentFileName.empty()) {
    console.WriteLine();
    console.WriteLine("Failed to handshake with filename properly.");
    console.WriteLine();
    state.StopRequested = true;
  }
  if (!state.StopRequested || session.transfer.TransferComplete || state.FailureSaid) return;
  if (port.CarrierLost()) {
    console.Reason("carrier lost while waiting for the batch header: the line hung up or the "
                   "peer closed the connection; " +
                   WhatToDoAfter(TransferFailure::CarrierLost()));
  } else if (tabs == 0) {
    console.Reason("no batch header came within " +
                   std::to_string(kTabPhaseTicks * kTickMs / 1000) +
                   " s: start the sender with /S /M while the receiver waits");
  } else {
    console.Reason("the batch header was broken off (" +
                   std::string(ticks >= kNamePhaseTicks ? "its name had no end"
                                                        : "it announced no name") +
                   "): send the batch again");
  }
}

}  // namespace kelvor
