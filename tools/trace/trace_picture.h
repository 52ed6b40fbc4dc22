// A transfer drawn from its traces: the events of one or two ends (the program's --trace files,
// or a `socat -x` capture of the line), laid on one time axis, turned into arrows between two
// lanes, and drawn as a text timeline or a standalone SVG picture.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::trace {

struct TraceEvent {
  double Milliseconds = 0;
  int Lane = 0;  // 0: the first end given, 1: the second
  std::string Text;
};

// The events of one trace: each line "<milliseconds> <event>"; lines that are not are skipped.
std::vector<TraceEvent> ReadTrace(std::istream& in, int lane);
// A `socat -x` capture ("> DATE TIME  length=N from=A to=B", lines of up to 16 hex bytes with
// their text beside them, "--"), with any number of digits after the second: what went ">" is
// lane 0's, what went "<" lane 1's, as "send CODE" when the chunk is a control code and
// "data N bytes" otherwise. Times count from the first chunk.
std::vector<TraceEvent> ReadSocatCapture(std::istream& in);
// Whether a file's first line is a `socat -x` capture's.
bool LooksLikeSocatCapture(std::string_view first_line);

// What a trace's first line says of its clock: the wall-clock moment of its zero, in nanoseconds
// since 1970 (UTC), and the host it ran on.
struct TraceClock {
  int64_t ZeroNanoseconds = 0;
  std::string Host;
};
// The clock of a trace's events, from its "clock 0 at 2026-12-18T13:44:57.000606669Z on host
// NAME" line; none in a trace that has none (an older program's, the simulation's).
std::optional<TraceClock> ClockOf(const std::vector<TraceEvent>& events);

// How lane 1's clock was laid on lane 0's: its events are moved by `Milliseconds`.
struct Alignment {
  double Milliseconds = 0;
  std::string How;  // said to the user: where the offset came from
};
// The offset that puts lane 1's events on lane 0's clock: the traces' clock lines when both have
// one, else the one that best fits the conversation; then narrowed by the conversation itself (a
// code or block cannot be taken before it left, and a reply follows what it answers).
Alignment Align(const std::vector<TraceEvent>& lane0, const std::vector<TraceEvent>& lane1);
// Moves every event of `lane` by `milliseconds`.
void Shift(std::vector<TraceEvent>& events, int lane, double milliseconds);

enum class Look { Code, Block, Bad, Quiet, Note };

// Something one end sent, from its lane at `From` to the other lane at `To`. `Landed`: the other
// end's trace shows it taken, at `To` as that trace dates it (before `From` too, when the clocks
// are laid wrong: then the arrow is bad and points up, "taken before it left"); otherwise `To` is
// `From`. `Inferred`: the peer wrote no trace, and this is a reply our end collected, drawn from
// the latest moment it can have left the peer (never before what our end sent last).
struct Arrow {
  double From = 0;
  double To = 0;
  int Lane = 0;
  std::string Label;
  Look Kind = Look::Code;
  bool Inferred = false;
  bool Landed = false;
};

// Something that happened at one end only: a retry, a bad block, a wait that ran out, a file's
// outcome. `Waited`: how long a wait that ran out waited, shaded above it.
struct Mark {
  double At = 0;
  int Lane = 0;
  std::string Label;
  Look Kind = Look::Note;
  double Waited = 0;
};

struct Picture {
  std::vector<Arrow> Arrows;
  std::vector<Mark> Marks;
  int Lanes = 1;
  // Lane 1 was not traced: it is drawn from what lane 0 collected.
  bool PeerInferred = false;
  double EndMilliseconds = 0;
  // Said above the picture (how the two clocks were aligned).
  std::vector<std::string> Notes;
};

// The picture of the events of one end (lane 0, the peer's lane inferred) or both.
Picture Draw(const std::vector<TraceEvent>& events);

// Text that is valid UTF-8 and may stand in XML or on a terminal: a byte outside a well-formed
// character, or a control character, as "\xHH"; at most `characters` characters, "..." after a
// cut.
std::string Printable(std::string_view bytes, std::size_t characters = 1000);

// One line per arrow and mark, in the order of time: "    123.456  A --GOO--> B".
std::string TextTimeline(const Picture& picture, const std::vector<std::string>& lane_names);
// A standalone SVG document: the lanes as two vertical lines, time running down, each arrow with
// its label and time, retries and bad blocks in red, waits that ran out shaded, the inferred
// lane and its arrows dashed. `pixels_per_second`: the time axis's scale (0: 1000); a quiet
// stretch longer than 40 pixels is squeezed to 40, with its length written beside it. No two
// texts overlap: moments with a text are at least a line apart.
std::string Svg(const Picture& picture, const std::vector<std::string>& lane_names,
                double pixels_per_second = 0);

}  // namespace kelvor::trace
