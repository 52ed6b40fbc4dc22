// A transfer drawn from its traces: the events of one or two ends (the program's --trace files,
// or a `socat -x` capture of the line), turned into arrows between two lanes on a time axis, and
// drawn as a text timeline or a standalone SVG picture.
#pragma once

#include <istream>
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
// A `socat -x` capture ("> DATE TIME  length=N from=A to=B" and a line of hex bytes for each
// chunk): what went ">" is lane 0's, what went "<" lane 1's, as "send CODE" when the chunk is a
// control code and "data N bytes" otherwise. Times count from the first chunk.
std::vector<TraceEvent> ReadSocatCapture(std::istream& in);
// Whether a file's first line is a `socat -x` capture's.
bool LooksLikeSocatCapture(std::string_view first_line);

enum class Look { Code, Block, Bad, Quiet, Note };

// Something one end sent, from its lane at `From` to the other lane at `To` (where the other end
// took it; a little later when only one end's trace is known).
struct Arrow {
  double From = 0;
  double To = 0;
  int Lane = 0;
  std::string Label;
  Look Kind = Look::Code;
};

// Something that happened at one end only: a retry, a bad block, a wait that ran out, a file's
// outcome.
struct Mark {
  double At = 0;
  int Lane = 0;
  std::string Label;
  Look Kind = Look::Note;
};

struct Picture {
  std::vector<Arrow> Arrows;
  std::vector<Mark> Marks;
  int Lanes = 1;
  double EndMilliseconds = 0;
};

// The picture of the events of one end (lane 0) or both.
Picture Draw(const std::vector<TraceEvent>& events);

// One line per arrow and mark, in the order of time: "    123.456  A --GOO--> B".
std::string TextTimeline(const Picture& picture, const std::vector<std::string>& lane_names);
// A standalone SVG document: the lanes as two vertical lines, time running down, each arrow with
// its label and time, retries and bad blocks in red, waits that ran out shaded.
// `pixels_per_second`: the time axis's scale (0: 1000); a quiet stretch longer than 40 pixels is
// squeezed to 40, with its length written beside it.
std::string Svg(const Picture& picture, const std::vector<std::string>& lane_names,
                double pixels_per_second = 0);

}  // namespace kelvor::trace
