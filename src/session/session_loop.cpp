#include "session/session_loop.h"

#include <string>

#include "platform/trace_events.h"
#include "session/batch_header.h"
#include "session/receiving_side.h"
#include "session/sending_side.h"
#include "session/text_routines.h"
#include "session/transfer_report.h"

namespace kelvor {

namespace {

// The DTR and RTS pair is raised this many times after each open.
constexpr int kModemLineRaises = 3;

}  // namespace

// Apart from its reference members the loop holds nothing, so whatever is passed in must outlive
// it.
SessionLoop::SessionLoop(Dos& dos, PortAccess& port, UartDriver& uart, Protocol& protocol,
                         const SessionSettings& settings, SessionState& state,
                         TransferState& transfer)
    : dos_(dos),
      port_(port),
      uart_(uart),
      protocol_(protocol),
      settings_(settings),
      state_(state),
      transfer_(transfer) {}

std::string SessionLoop::SessionName() const {
  const int entry = settings_.BatchMode ? state_.SessionIndex + 1 : 1;
  if (settings_.BatchMode && settings_.FileCount == 0) return "*.*";
  // The 16-bit session count wraps in a batch receive of more than 32 767 announced files; the
  // entry number is then negative and names no entry, just as one above the list does.
  if (entry < 1 || entry > settings_.FileCount) return {};
  return FileListName(settings_.FileList[static_cast<std::size_t>(entry - 1)]);
}

void SessionLoop::WriteSessionReport() {
  Console& console = dos_.GetConsole();
  console.WriteLine();
  console.WriteLine(std::string("Kelvor ") + (settings_.BatchMode ? "Multi-File " : "") +
                    (settings_.ReceiveMode ? "Receive " : "Send ") + "Session Beginning.");
  if (!settings_.CarrierCheck) console.WriteLine("Carrier Detect Off.");
  console.WriteLine("Communications Port: " + LongToText(settings_.Port));
  console.WriteLine("Baud Rate: " + LongToText(settings_.BaudRate));
  if (!settings_.ReceiveMode) console.WriteLine("Block Size: " + LongToText(settings_.BlockSize));
}

void SessionLoop::RunOneSession() {
  Console& console = dos_.GetConsole();
  const PortNumber port = settings_.Port;
  if (port_.Tracing()) {
    port_.Trace(TraceLine(
        TraceEvent::Session,
        {std::to_string(state_.SessionIndex),
         std::string(settings_.ReceiveMode ? "receive" : "send") +
             (settings_.BatchMode ? " batch" : ""),
         std::to_string(port), std::to_string(settings_.BaudRate),
         std::to_string(settings_.BlockSize) + (settings_.Turbo ? ", turbo" : "") +
             (settings_.CarrierCheck ? "" : ", carrier not checked")}));
  }
  port_.SaveUartState();
  if (!port_.PortOpen(port, settings_.BaudRate)) {
    state_.StopRequested = true;
    console.WriteLine();
    console.WriteLine("Error Opening Port.");
    console.WriteLine();
    const std::string com = std::to_string(port);
    const uint8_t error = uart_.UartLastError();
    const std::string trouble = port_.LineTrouble(port);
    const std::string choose = "choose its line with --com" + com + "=LINE or KELVOR_COM" + com;
    if (settings_.UseFossil) {
      console.Reason("COM" + com + " cannot be opened through the FOSSIL driver" +
                     (trouble.empty() ? "" : ": " + trouble + "; " + choose));
    } else if (!trouble.empty()) {
      console.Reason("COM" + com + " cannot be opened: " + trouble + "; " + choose);
    } else if (error == kUartNoUart || error == kUartBadPort) {
      console.Reason("COM" + com + " cannot be opened: no serial port answers there; " + choose);
    } else {
      console.Reason("COM" + com + " cannot be opened: the UART driver's error " +
                     std::to_string(error));
    }
  } else {
    // The modem lines go to the UART's registers even on the FOSSIL back end.
    for (int i = 0; i < kModemLineRaises; ++i) {
      uart_.UartSetDtr(static_cast<uint16_t>(port), true);
      uart_.UartSetRts(static_cast<uint16_t>(port), true);
    }
    if (settings_.CarrierCheck && !port_.CarrierPresent(port)) {
      state_.StopRequested = true;
      console.WriteLine();
      console.WriteLine("No Carrier Established.");
      console.WriteLine();
      const std::string trouble = port_.LineTrouble(port);
      // What the host knows of a line that never came up says what to do about it; /C would
      // only send into a line that nobody is on. A line that came up and ended before the check
      // (the peer closed at once) is told as a lost carrier is.
      console.Reason("no carrier on COM" + std::to_string(port) + ": " +
                     (trouble.empty()
                          ? "nothing answered, or the line is down (/C transfers without one)"
                          : trouble) +
                     (port_.LineEnded(port)
                          ? "; " + WhatToDoAfter(TransferFailure::CarrierLost())
                          : std::string()));
    } else {
      SessionContext session{dos_, console, port_, protocol_, settings_, state_, transfer_};
      if (settings_.ReceiveMode) {
        ReceiveSessionFile(session);
      } else {
        SendSessionFiles(session);
      }
    }
    port_.PortClose(port);
  }
  port_.RestoreUartState();
}

void SessionLoop::RunSessions() {
  state_.SessionIndex = 0;
  for (;;) {
    // Cleared for each session, so that one that fails before its transfer, say at the open, does
    // not inherit the success of the one before.
    transfer_.TransferComplete = false;
    state_.CurrentFileName = SessionName();
    state_.SessionIndex = static_cast<int16_t>(state_.SessionIndex + 1);
    WriteSessionReport();
    RunOneSession();
    // Three entries give three sessions. A batch receive has no such limit: it goes on until a
    // header announces no file or something else stops it.
    if (!settings_.ReceiveMode && settings_.BatchMode &&
        state_.SessionIndex >= settings_.FileCount) {
      state_.StopRequested = true;
    }
    if (state_.StopRequested || port_.CarrierLost()) break;
  }

  // The receiver waits for the marker whatever became of the batch, so it follows every batch
  // send. The port is opened only to send it: no snapshot, no modem lines.
  if (settings_.BatchMode && !settings_.ReceiveMode &&
      port_.PortOpen(settings_.Port, settings_.BaudRate)) {
    // When the port cannot be opened the marker is skipped, and StopRequested and TransferComplete
    // stay as the last session left them.
    port_.PortSendString(kEndOfBatchMarker);
    port_.PortClose(settings_.Port);
  }
}

}  // namespace kelvor
