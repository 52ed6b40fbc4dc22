// The trace's events, each declared once: its name, the words its line is written in (each field
// in braces), an example and what it means. The program writes every event through TraceLine,
// kelvor-trace reads them back through MatchTraceLine and ClassifyTraceLine, and the README's
// table of events is checked against this one (tests/trace_events_test.cpp).
//
// A field ends where the literal text after it begins (the first occurrence; the last literal
// of a line must end it); a field written {name:a|b} takes one of the words given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvor {

enum class TraceEvent : uint8_t {
  Clock,
  Session,
  PortOpen,
  PortNotOpened,
  Purge,
  Waiting,
  ReadySignal,
  Send,
  Reply,
  BlockSent,
  BlockReceived,
  Retry,
  CarrierLost,
  Modem,
  LineError,
  Flow,
  BatchHeaderFor,
  BatchHeaderAnnounces,
  BatchHeaderNone,
  FileCreated,
  FileReplaced,
  FileRefused,
  FileError,
  TransferComplete,
  TransferFailed,
  TransferAbandoned,
  TransferBeginsSized,
  TransferBegins,
  RunEndedByMachine,
  RunEnds,
};

struct TraceEventKind {
  TraceEvent Event;
  std::string_view Format;
  std::string_view Example;
  std::string_view Meaning;
};

// In the order a line is recognised in: an event whose words begin with a field comes after
// every one that begins with words.
inline constexpr TraceEventKind kTraceEvents[] = {
    {TraceEvent::Clock, "clock 0 at {moment} on host {host}",
     "clock 0 at 2026-12-18T13:44:57.000606669Z on host bbs",
     "the first line: the wall-clock moment (UTC, to the nanosecond) the trace's clock counts "
     "from, and the host (`kelvor-sim` writes the Unix epoch and `simulation`: both its ends share "
     "one virtual clock)"},
    {TraceEvent::Session, "session {index}: {mode} on COM{port} at {rate}, block size {size}",
     "session 1: send on COM1 at 9600, block size 255, turbo",
     "a session starts (`receive`, `send batch`, ...); `, turbo` and `, carrier not checked` "
     "follow the block size when they apply"},
    {TraceEvent::PortOpen, "port COM{port} open at {rate}", "port COM1 open at 9600",
     "the port's opening (`through the FOSSIL driver` after the rate on that back end)"},
    {TraceEvent::PortNotOpened, "port COM{port} cannot be opened at {rate}",
     "port COM2 cannot be opened at 9600", "the port could not be opened"},
    {TraceEvent::Purge, "purge {count} bytes unread", "purge 3 bytes unread",
     "bytes left over from an earlier exchange thrown away before a code"},
    {TraceEvent::Waiting, "waiting \"{text}\" {verdict:taken|thrown away}",
     "waiting \"GOO\" taken",
     "under `/T`, what already waited in the input when the sender's opening began: a whole "
     "\"GOO\" is taken as the receiver's opening, anything else is thrown away"},
    {TraceEvent::ReadySignal, "send {code:S/B} (ready for a header)",
     "send S/B (ready for a header)",
     "under `/T` in a batch, the receiver's \"S/B\" saying it is ready for the next header"},
    {TraceEvent::Send, "send {code:GOO|BAD|ACK|S/B|SYN}", "send ACK",
     "a control code leaves (after any purge)"},
    {TraceEvent::Reply, "reply \"{text}\" ended by {rule}, {steps} steps counted",
     "reply \"GOO\" ended by silence, 13 steps counted",
     "a reply as collected, shown as every name is (see [Names in "
     "UTF-8](#names-in-utf-8-and-code-page-437)), with the rule that ended it (`silence`: 100 ms "
     "without a byte; `turbo guard`; `budget`: the reply timeout ran out; "
     "`carrier`) and the 10 ms waiting steps the protocol counted for it"},
    {TraceEvent::BlockSent, "block sent, {length} bytes, {header}",
     "block sent, 255 bytes, number 3 next 255 sums 31211 34720",
     "a block leaves: its length, number (the last one has FFh in its high byte: 65280 plus its "
     "low byte), the next block's length and the additive and XOR-and-rotate checksums"},
    {TraceEvent::BlockReceived, "block received, {received} of {length} bytes{header}: {verdict}",
     "block received, 254 of 255 bytes, number 1 next 255 sums 1 2: short",
     "a block as collected (its header's fields once it has one), with its verdict: `good`, "
     "`short`, `checksums do not match`"},
    {TraceEvent::Retry, "retry {try} of the block after byte {byte}: {cause}",
     "retry 2 of the block after byte 744: the receiver answered BAD",
     "a block tried again, and why (these are also the lines `-v` gives)"},
    {TraceEvent::CarrierLost, "carrier lost", "carrier lost", "the carrier's loss"},
    {TraceEvent::Modem, "modem DCD={dcd} DSR={dsr} CTS={cts}", "modem DCD=1 DSR=1 CTS=1",
     "the modem input lines changed"},
    {TraceEvent::LineError, "line-error {errors}", "line-error overrun",
     "line errors: `overrun`, `parity`, `framing`, `break`, `transmit-stall`"},
    {TraceEvent::Flow, "flow: {what}", "flow: the peer's XOFF holds our sending",
     "flow control: the peer's XOFF or modem lines holding and releasing our sending, our "
     "receive ring filling and the peer held and released"},
    {TraceEvent::BatchHeaderFor, "batch header for {name}", "batch header for FOO.BIN",
     "a batch's name going out"},
    {TraceEvent::BatchHeaderAnnounces, "batch header announces \"{name}\"",
     "batch header announces \"FOO.BIN\"", "a batch's name coming in, shown as every name is"},
    {TraceEvent::BatchHeaderNone, "batch header: none, the batch ends",
     "batch header: none, the batch ends", "the batch's end coming in"},
    {TraceEvent::FileCreated, "file {path} created", "file /home/bbs/in/GOT.BIN created",
     "a received file is created"},
    {TraceEvent::FileReplaced, "file {path} opened to replace the one there",
     "file /home/bbs/in/GOT.BIN opened to replace the one there",
     "a received file replaces one of the same name"},
    {TraceEvent::FileRefused, "file refused: {reason}",
     "file refused: GOT.BIN: the name is one of the program's own files",
     "a received name is refused, and why"},
    {TraceEvent::FileError, "file error: {what}", "file error: cannot read FOO.BIN",
     "the run stopped on an error of the files"},
    {TraceEvent::TransferComplete, "{direction:sending|receiving} {name} complete, {bytes} bytes",
     "sending FOO.BIN complete, 200 bytes", "a file's transfer went through"},
    {TraceEvent::TransferFailed, "{direction:sending|receiving} {name} failed: {cause}",
     "sending FOO.BIN failed: no answer: the peer never answered our \"GOO\" with \"GOO\", "
     "through every try",
     "a file's transfer failed, with the cause the protocol recorded where it gave up"},
    {TraceEvent::TransferAbandoned,
     "{direction:sending|receiving} {name} abandoned after {bytes} bytes",
     "receiving GOT.BIN abandoned after 512 bytes", "a file's transfer was given up by a stop"},
    {TraceEvent::TransferBeginsSized, "{direction:sending|receiving} {name}, {bytes} bytes",
     "sending FOO.BIN, 200 bytes", "a file's transfer begins, its size known"},
    {TraceEvent::TransferBegins, "{direction:sending|receiving} {name}", "receiving GOT.BIN",
     "a file's transfer begins"},
    {TraceEvent::RunEndedByMachine, "run ended by the machine", "run ended by the machine",
     "the machine ended the run (a signal, an internal error)"},
    {TraceEvent::RunEnds, "run ends with exit status {status}", "run ends with exit status 1",
     "the run's outcome"},
};

constexpr const TraceEventKind& TraceEventKindOf(TraceEvent event) {
  for (const TraceEventKind& kind : kTraceEvents) {
    if (kind.Event == event) return kind;
  }
  return kTraceEvents[0];
}

// How many fields a line of `event` holds: the braces of its words.
constexpr std::size_t TraceFieldCount(TraceEvent event) {
  std::size_t count = 0;
  for (const char c : TraceEventKindOf(event).Format) count += c == '{';
  return count;
}

// The line of `event` with `fields` in the order its words name them, one for each brace; none
// when there are more or fewer (the words of an event read at run time).
inline std::optional<std::string> TraceLineOf(TraceEvent event,
                                              std::initializer_list<std::string_view> fields) {
  if (fields.size() != TraceFieldCount(event)) return std::nullopt;
  const std::string_view format = TraceEventKindOf(event).Format;
  std::string line;
  const std::string_view* field = fields.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{') {
      line += format[i];
      continue;
    }
    i = format.find('}', i);
    line.append(*field++);
  }
  return line;
}

// Called only while a call of TraceLine is compiled whose fields are not its event's: the
// compiler then names it, as no constant expression can call it.
void TheFieldsGivenAreNotTheEventsFields();

// An event named in a call that gives `Fields` fields: it compiles only when its words hold as
// many (the event must be known where the program is compiled).
template <std::size_t Fields>
struct TraceEventWith {
  TraceEvent Event;
  // NOLINTNEXTLINE(google-explicit-constructor): written as the event alone, as std::format's.
  consteval TraceEventWith(TraceEvent event) : Event(event) {
    if (TraceFieldCount(event) != Fields) TheFieldsGivenAreNotTheEventsFields();
  }
};

// The line of `event`, with `fields` in the order its words name them: as many as its braces, or
// the call does not compile.
template <std::size_t Fields>
std::string TraceLine(std::type_identity_t<TraceEventWith<Fields>> event,
                      const std::string_view (&fields)[Fields]) {
  std::string line;
  const std::string_view format = TraceEventKindOf(event.Event).Format;
  std::size_t field = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{') {
      line += format[i];
      continue;
    }
    i = format.find('}', i);
    line.append(fields[field++]);
  }
  return line;
}
// The line of an event without fields.
inline std::string TraceLine(TraceEventWith<0> event) {
  return std::string(TraceEventKindOf(event.Event).Format);
}

// The words a line of `event` begins with, before its first field.
constexpr std::string_view TraceLinePrefix(TraceEvent event) {
  const std::string_view format = TraceEventKindOf(event).Format;
  return format.substr(0, format.find('{'));
}

// The fields of `line` when it is a line of `event`, in the order its words name them.
inline std::optional<std::vector<std::string_view>> MatchTraceLine(TraceEvent event,
                                                                   std::string_view line) {
  const std::string_view format = TraceEventKindOf(event).Format;
  std::vector<std::string_view> fields;
  std::size_t at = 0;  // in the line
  std::size_t i = 0;   // in the format
  while (i < format.size()) {
    if (format[i] != '{') {
      const std::size_t end = std::min(format.find('{', i), format.size());
      const std::string_view literal = format.substr(i, end - i);
      if (line.substr(at, literal.size()) != literal) return std::nullopt;
      at += literal.size();
      i = end;
      continue;
    }
    const std::size_t close = format.find('}', i);
    const std::string_view placeholder = format.substr(i + 1, close - i - 1);
    i = close + 1;
    const std::size_t next_field = std::min(format.find('{', i), format.size());
    const std::string_view literal = format.substr(i, next_field - i);
    std::size_t end = line.size();
    if (!literal.empty()) {
      // The last literal ends the line; any other is the first found.
      if (next_field == format.size()) {
        if (line.size() < at + literal.size() || !line.ends_with(literal)) return std::nullopt;
        end = line.size() - literal.size();
      } else {
        end = line.find(literal, at);
        if (end == std::string_view::npos) return std::nullopt;
      }
    }
    const std::string_view value = line.substr(at, end - at);
    if (const std::size_t colon = placeholder.find(':'); colon != std::string_view::npos) {
      bool one_of = false;
      std::string_view choices = placeholder.substr(colon + 1);
      while (!choices.empty()) {
        const std::size_t bar = choices.find('|');
        one_of = one_of || choices.substr(0, bar) == value;
        choices = bar == std::string_view::npos ? std::string_view{} : choices.substr(bar + 1);
      }
      if (!one_of) return std::nullopt;
    }
    fields.push_back(value);
    at = end;
  }
  if (at != line.size()) return std::nullopt;
  return fields;
}

// The event a line is, the first in the table's order whose words it is written in.
inline std::optional<TraceEvent> ClassifyTraceLine(std::string_view line) {
  for (const TraceEventKind& kind : kTraceEvents) {
    if (!line.starts_with(TraceLinePrefix(kind.Event))) continue;
    if (MatchTraceLine(kind.Event, line)) return kind.Event;
  }
  return std::nullopt;
}

}  // namespace kelvor
