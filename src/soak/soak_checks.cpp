/*
 * Judges a finished run by what it left behind: received files, console text with the exit status,
 * the bytes the receiver sent, and trace lines. The console and code checks return an empty text
 * for agreement and a description otherwise. For the trace, EventOf cuts the moment off a line and
 * the rest is matched against the known events. Only TraceWatch carries state from call to call,
 * so it needs the lines in the order they were traced: a failure is compared with the last code
 * sent before it.
 */
#include "soak/soak_checks.h"

#include <algorithm>
#include <optional>

#include "platform/printable_text.h"
#include "platform/trace_events.h"
#include "protocol/control_codes.h"

namespace kelvor::soak {

namespace {

// An empty part is a prefix of everything, so JudgeReceivedFile has to settle an empty failed file
// before it asks here.
bool IsPrefixOf(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::string FirstDifference(const std::string& got, const std::string& sent) {
  // The search stops at the shorter end, so "AB" against "ABC" gives byte 2, the place where one
  // text runs out.
  const auto [at, ignored] = std::mismatch(got.begin(), got.end(), sent.begin(), sent.end());
  return std::to_string(got.size()) + " bytes against " + std::to_string(sent.size()) +
         " sent, first difference at byte " + std::to_string(at - got.begin());
}

// The blanks fill both messages to 37 characters, 18 + 19 here and 17 + 20 below. The comparison
// is exact, so a change in the padding alone fails the check.
const std::string kCompleteEnding =
    "Transfer Complete." + std::string(19, ' ') + "\r\nExit Code: 0\r\n\r\n";
const std::string kAbortedEnding =
    "Transfer Aborted." + std::string(20, ' ') + "\r\nExit Code: 1\r\n\r\n";

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

FileJudgement JudgeReceivedFile(const std::vector<std::string>& sent, std::size_t index,
                                const ReceivedFile& file, bool line_faulted) {
  // Its own counterpart first, then any other: a garbled header may have paired them otherwise.
  std::vector<const std::string*> candidates;
  // An index past the end is allowed, as when the receiver created more files than were sent; the
  // file is then tried against all of them in order.
  if (index < sent.size()) candidates.push_back(&sent[index]);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i != index) candidates.push_back(&sent[i]);
  }
  // A failed receive into which nothing arrived removes its file: an empty one left behind would
  // only make the next try refuse to run. It is no prefix of anything sent.
  if (!file.ReportedComplete && file.Content.empty()) {
    return {FileVerdict::Broken, file.Name + " is left empty after a failed receive"};
  }
  for (const std::string* candidate : candidates) {
    if (file.ReportedComplete ? file.Content == *candidate : IsPrefixOf(file.Content, *candidate)) {
      return {file.ReportedComplete ? FileVerdict::Intact : FileVerdict::Prefix, {}};
    }
  }
  // The detail compares with the first candidate only: the counterpart if there is one, otherwise
  // the first file sent.
  const std::string against =
      candidates.empty() ? "nothing was sent" : FirstDifference(file.Content, *candidates.front());
  const std::string what = file.ReportedComplete ? "reported complete but differs: "
                                                 : "incomplete and not a prefix of what was sent: ";
  return {line_faulted ? FileVerdict::UndetectedCorruption : FileVerdict::Broken,
          file.Name + " " + what + against};
}

std::string CheckClosingLines(std::string_view console, int status) {
  // Counted over the whole console, since a look at the ending alone would pass a run that printed
  // its exit line twice.
  const std::size_t exit_lines = Occurrences(console, "Exit Code: ");
  switch (status) {
    case 0:
      if (!EndsWith(console, kCompleteEnding) || exit_lines != 1) {
        return "exit status 0 without \"Transfer Complete.\" and \"Exit Code: 0\" at the end";
      }
      return {};
    case 1:
      if (!EndsWith(console, kAbortedEnding) || exit_lines != 1) {
        return "exit status 1 without \"Transfer Aborted.\" and \"Exit Code: 1\" at the end";
      }
      return {};
    case 2:
      if (console.find("File error: ") == std::string_view::npos || exit_lines != 0) {
        return "exit status 2 without a file error report, or with closing lines";
      }
      return {};
    default:
      return "exit status " + std::to_string(status) + " is none the program gives";
  }
}

std::string CheckReceiverSpeaksInCodes(const std::vector<uint8_t>& sent) {
  static constexpr std::string_view kCodes[] = {"GOO", "BAD", "ACK", "S/B", "SYN"};
  constexpr std::size_t kCodeLength = 3;
  // Pieces are cut every three bytes from the start, with no attempt to fall back into step. A
  // lost or extra byte therefore shifts all that follows, and the report names the first piece
  // that matches no code.
  for (std::size_t at = 0; at < sent.size(); at += kCodeLength) {
    const std::size_t length = std::min(kCodeLength, sent.size() - at);
    const std::string_view piece(reinterpret_cast<const char*>(sent.data()) + at, length);
    const bool whole_code = std::any_of(std::begin(kCodes), std::end(kCodes), [&](std::string_view code) {
      // Only the last piece can be shorter than three bytes, and it is held against the same
      // length of each code: a final "S" passes as the start of "S/B" or "SYN".
      return code.substr(0, length) == piece;
    });
    if (!whole_code) {
      return "byte " + std::to_string(at) + " of what the receiver sent begins \"" + EscapeUnprintable(piece) +
             "\", which is no control code";
    }
  }
  return {};
}

namespace {

// The event of a trace line ("   16750.000 send S/B"): what follows its moment, or nothing.
std::optional<std::string_view> EventOf(std::string_view line) {
  const std::size_t moment = line.find_first_not_of(' ');
  // A blank line hands its npos on, so the one test below covers it as well as a line with nothing
  // after the moment.
  const std::size_t space = moment == std::string_view::npos ? moment : line.find(' ', moment);
  if (space == std::string_view::npos) return std::nullopt;
  return line.substr(space + 1);
}

}  // namespace

bool EndsAFileReceived(std::string_view line) {
  const std::optional<std::string_view> event = EventOf(line);
  if (!event) return false;
  for (const TraceEvent ending :
       {TraceEvent::TransferComplete, TraceEvent::TransferFailed, TraceEvent::TransferAbandoned}) {
    const auto fields = MatchTraceLine(ending, *event);
    // The first field of all three events is the direction, which keeps the end of a file being
    // sent from counting.
    if (fields && (*fields)[0] == "receiving") return true;
  }
  return false;
}

void TraceWatch::Read(std::string_view line) {
  const std::optional<std::string_view> event = EventOf(line);
  if (!event) return;
  for (const TraceEvent sending : {TraceEvent::Send, TraceEvent::ReadySignal}) {
    if (const auto fields = MatchTraceLine(sending, *event)) {
      // Kept as a string of its own, so that it stays valid after the caller's line is gone.
      last_sent_ = std::string((*fields)[0]);
      return;
    }
  }
  // The cause of a failure: the code it says the peer did not answer.
  const auto failed = MatchTraceLine(TraceEvent::TransferFailed, *event);
  if (!failed) return;
  // The third field is the text DescribeFailure builds, and the phrases below must follow its
  // wording: a cause that holds neither of them is passed over without a judgement.
  const std::string_view cause = (*failed)[2];
  for (const std::string_view said : {std::string_view("never answered our \""),
                                      std::string_view("never sent a block after our \"")}) {
    const std::size_t at = cause.find(said);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + said.size();
    // Each phrase ends with the opening quote, so the code runs from start to the next quote:
    // never answered our "S/B" with "ACK" yields S/B, and the awaited code is left alone.
    const std::size_t end = cause.find('"', start);
    // A code without its closing quote counts as a disagreement too, and so does a code named
    // before any was seen sent, since last_sent_ is still empty then.
    if (end == std::string_view::npos || cause.substr(start, end - start) != last_sent_) {
      disagreements_.push_back(std::string(*event) + " (the last code sent was \"" + last_sent_ +
                               "\")");
    }
  }
}

}  // namespace kelvor::soak
