#include "session/batch_header.h"

#include <optional>
#include <string>
#include <utility>

#include "session/code_page_437.h"

namespace kelvor {

std::string NameAsAnnounced(std::string_view name, bool keep_names) {
  if (keep_names) return std::string(name);
  std::optional<std::string> in_code_page = Utf8ToCp437(name);
  return in_code_page ? *std::move(in_code_page) : std::string(name);
}

void SendBatchHeader(SessionContext& session) {
  session.console.WriteLine("Waiting For Receiver to Get Ready . . .");
  session.console.WriteLine();
  session.port.Wait(kHeaderLeadMs);
  std::string header(3, static_cast<char>(kHeaderTab));
  header += NameAsAnnounced(session.state.CurrentFileName, session.settings.KeepNames);
  header += session.state.TypeSuffix;
  header += static_cast<char>(kHeaderEnd);
  session.port.PortSendString(header);
  session.port.Wait(kHeaderTrailMs);
  session.port.PortPurgeInput(session.settings.Port);
  session.port.PortPurgeOutput(session.settings.Port);
}

namespace {

// Spends ticks until a byte is waiting or the budget is used up. A tick is a plain 10 ms wait:
// a byte that arrives during it is seen when it has run out, so the budget measures waiting, not
// bytes. Ticks pass only while nothing is waiting, so the budget is also spent once the phase's
// whole time has passed on the machine's clock (`deadline`): a line that never pauses ends the
// phase as a silent one does. A carrier lost while the carrier is watched spends the budget at
// once: nobody is left to send a header.
void WaitTicks(SessionContext& session, int32_t& ticks, int32_t budget, uint64_t deadline) {
  while (ticks < budget) {
    if (session.port.Passed(deadline)) {
      ticks = budget;
      break;
    }
    // What arrived before the carrier went (the end-of-batch marker of a peer that then hung up)
    // is still read.
    if (session.port.PortByteReady(session.settings.Port)) break;
    if (session.port.CarrierLost()) {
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
  for (;;) {
    WaitTicks(session, ticks, kTabPhaseTicks, deadline);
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
  if (state.StopRequested && !session.transfer.TransferComplete && port.CarrierLost()) {
    console.Reason("carrier lost while waiting for the batch header: the line hung up or the "
                   "peer closed the connection");
  }
}

}  // namespace kelvor
