/*
 * Turns the text of traces into a Picture and the Picture into output. Both readers yield the same
 * TraceEvent wording, and Draw recognises events by the prefixes of that wording, pairing what one
 * lane sent with what the other lane took to make arrows and turning other notable events into
 * marks. TextTimeline and Svg only read the Picture. Events of both ends must go into one Draw
 * call, with times counted from the same moment, since pairing compares times across lanes.
 * Nothing is kept between calls.
 */
#include "trace/trace_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace kelvor::trace {

namespace {

// The longest a code or block can take to be taken at the other end: a reply timeout and its
// ending, with room to spare. A copy that took longer was lost, and a later one answered.
constexpr double kLongestPassageMs = 4000;
// How a reply that ended by its silence came to be taken: 100 ms after its last byte.
constexpr double kSilenceEndingMs = 100;

// substr stops at the end of a shorter text, which then compares unequal, so no length check is
// needed.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Compares the whole text: "GOO" is a code, "GOOGOO" or a code with noise around it is not.
bool IsCode(std::string_view text) {
  return text == "GOO" || text == "BAD" || text == "ACK" || text == "S/B" || text == "SYN";
}

// The quoted text of a `reply "..." ended by ...` event, still escaped.
std::optional<std::string> ReplyText(std::string_view event) {
  if (!StartsWith(event, "reply \"")) return std::nullopt;
  const std::size_t end = event.find("\" ended by ");
  if (end == std::string_view::npos) return std::nullopt;
  // 7 is the length of `reply "`. In `reply "GOO" ended by silence` the closing quote is at 10,
  // which gives the 3 characters GOO. `reply ""` gives an empty string, not nullopt, and Draw
  // reads that as a wait without an answer.
  return std::string(event.substr(7, end - 7));
}

// Reads the number after the first occurrence of `key`, stopping at the first character that can't
// belong to it. `otherwise` is returned only when the key is absent; a key with no number after it
// gives 0. The copy into a string supplies the terminating zero strtod needs.
double NumberAfter(std::string_view text, std::string_view key, double otherwise) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return otherwise;
  return std::strtod(std::string(text.substr(at + key.size())).c_str(), nullptr);
}

// The low byte of the number is the one shown, and a high byte of 0xFF marks the last block: 65283
// is 0xFF03, so it reads "block 3 (last)".
std::string BlockLabel(std::string_view event) {
  const auto number = static_cast<long>(NumberAfter(event, "number ", 0));
  const auto bytes = static_cast<long>(NumberAfter(event, "block sent, ", 0));
  return "block " + std::to_string(number & 0xFF) + ((number >> 8) == 0xFF ? " (last)" : "") +
         ", " + std::to_string(bytes) + " bytes";
}

// Padded to 11 characters so the timeline's columns line up: 123.456 gets four spaces in front.
std::string Stamp(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%11.3f", milliseconds);
  return text;
}

// Works character by character on the source, so the & of an entity just written is not escaped
// again.
std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

const char* Colour(Look look) {
  switch (look) {
    case Look::Code: return "#1f4e8c";
    case Look::Block: return "#2e7d32";
    case Look::Bad: return "#c62828";
    case Look::Quiet: return "#9e9e9e";
    case Look::Note: return "#555555";
  }
  return "#000000";
}

}  // namespace

std::vector<TraceEvent> ReadTrace(std::istream& in, int lane) {
  std::vector<TraceEvent> events;
  std::string line;
  while (std::getline(in, line)) {
    const char* begin = line.c_str();
    char* end = nullptr;
    const double milliseconds = std::strtod(begin, &end);
    // Keeps a line only if it starts with a number followed directly by a space: "12.5 send GOO"
    // gives 12.5 and "send GOO", while "12.5send" and blank lines are skipped.
    if (end == begin || *end != ' ') continue;
    std::string_view text(end + 1);
    if (text.empty()) continue;
    events.push_back({milliseconds, lane, std::string(text)});
  }
  return events;
}

// Also used on every line of a capture, to tell the header of a chunk from its hex bytes.
bool LooksLikeSocatCapture(std::string_view first_line) {
  return (StartsWith(first_line, "> ") || StartsWith(first_line, "< ")) &&
         first_line.find("length=") != std::string_view::npos;
}

// A chunk stays open from its header until the next header or the end of input, gathering bytes
// from as many hex lines as follow.
std::vector<TraceEvent> ReadSocatCapture(std::istream& in) {
  std::vector<TraceEvent> events;
  std::string line;
  std::optional<double> first;
  std::optional<TraceEvent> chunk;
  std::string bytes;
  // Closes the open chunk, if there is one. Its text can be chosen only now, because whether it is
  // a code depends on all its bytes. With no chunk open it does nothing, which covers the first
  // header and empty input.
  const auto finish = [&] {
    if (!chunk) return;
    chunk->Text = IsCode(bytes) ? "send " + bytes : "data " + std::to_string(bytes.size()) + " bytes";
    events.push_back(*chunk);
    chunk.reset();
    bytes.clear();
  };
  while (std::getline(in, line)) {
    if (LooksLikeSocatCapture(line)) {
      finish();
      // "> 2026/12/17 21:50:01.123456  length=3 from=0 to=2": the time of day, in seconds.
      int hours = 0;
      int minutes = 0;
      double seconds = 0;
      // Searching from 2 skips the direction sign and its space, so the space found is the one
      // between date and time.
      const std::size_t time = line.find(' ', 2);
      if (time == std::string::npos ||
          std::sscanf(line.c_str() + time + 1, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        // No chunk is open at this point, so the hex lines under an unreadable header are passed
        // over as well.
        continue;
      }
      // 21:50:01.123456 becomes 78601123.456 ms; the date takes no part.
      const double at = ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0;
      if (!first) first = at;
      chunk = TraceEvent{at - *first, line[0] == '>' ? 0 : 1, {}};
    } else if (chunk && line != "--") {
      std::istringstream hex(line);
      // "47 4f 4f" becomes GOO.
      std::string pair;
      while (hex >> pair) bytes += static_cast<char>(std::strtol(pair.c_str(), nullptr, 16));
    }
  }
  // The last chunk has no header after it to close it.
  finish();
  return events;
}

// Walks the events once in order of time. Each one sent looks ahead for its landing and claims it,
// so by the time the walk reaches a received block it is known whether an arrow already ends
// there.
Picture Draw(const std::vector<TraceEvent>& events) {
  Picture picture;
  std::vector<TraceEvent> sorted = events;
  // Stable, so events with equal times keep the order they were given in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TraceEvent& a, const TraceEvent& b) {
    return a.Milliseconds < b.Milliseconds;
  });
  // Has to be complete before the main loop, which treats an unmatched send differently when there
  // is only one lane.
  for (const TraceEvent& event : sorted) picture.Lanes = std::max(picture.Lanes, event.Lane + 1);
  // Marks events that an arrow already ends at, by index in `sorted`. Without it a repeated code
  // would be matched with the same reply twice.
  std::vector<bool> taken(sorted.size(), false);
  // Where the other end took what `sent` sent: its first reply or block after it that nothing
  // earlier was matched with.
  const auto landing = [&](std::size_t sent, const auto& matches) -> std::optional<std::size_t> {
    for (std::size_t i = sent + 1; i < sorted.size(); ++i) {
      const TraceEvent& other = sorted[i];
      // The events are sorted, so the rest are later still and the search can stop.
      if (other.Milliseconds - sorted[sent].Milliseconds > kLongestPassageMs) break;
      if (other.Lane != sorted[sent].Lane && !taken[i] && matches(other.Text)) return i;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TraceEvent& event = sorted[i];
    const std::string_view text = event.Text;
    picture.EndMilliseconds = std::max(picture.EndMilliseconds, event.Milliseconds);
    const bool data = StartsWith(text, "data ");
    if (StartsWith(text, "send ") || data || StartsWith(text, "block sent")) {
      const bool block = StartsWith(text, "block sent");
      // Starts with To equal to From, and that stays so unless a landing is found. Both renderers
      // read equal times as no known moment of arrival.
      Arrow arrow{event.Milliseconds, event.Milliseconds, event.Lane,
                  block ? BlockLabel(text) : std::string(text.substr(data ? 0 : 5)),
                  block || data ? Look::Block : Look::Code};
      const std::string code(text.substr(5));
      // Blocks are matched with the next "block received", codes with a reply that contains the
      // code anywhere, so noise around it doesn't hide it. Raw data is not matched at all.
      const std::optional<std::size_t> landed =
          block ? landing(i, [](std::string_view t) { return StartsWith(t, "block received"); })
                : data ? std::nullopt
                       : landing(i, [&code](std::string_view t) {
                           const std::optional<std::string> reply = ReplyText(t);
                           return reply && reply->find(code) != std::string::npos;
                         });
      if (landed) {
        taken[*landed] = true;
        const TraceEvent& other = sorted[*landed];
        const bool by_silence = other.Text.find("ended by silence") != std::string::npos;
        // A reply ended by silence is logged 100 ms after its last byte, so that is taken off:
        // sent at 1000 and logged at 1130 lands at 1030. Logged at 1060 it would land at 960,
        // before it was sent, so it is held at 1000.
        arrow.To = std::max(arrow.From, other.Milliseconds - (by_silence ? kSilenceEndingMs : 0));
        // The block did arrive, but damaged: the arrow keeps its landing time and turns red.
        if (block && !other.Text.ends_with(": good")) arrow.Kind = Look::Bad;
      } else if (picture.Lanes == 1 || data) {
        arrow.To = arrow.From;
      } else {
        // Nobody took it: drawn half way, as lost.
        arrow.Kind = arrow.Kind == Look::Block ? Look::Bad : Look::Quiet;
      }
      picture.Arrows.push_back(arrow);
    } else if (StartsWith(text, "retry ") || StartsWith(text, "line-error") ||
               StartsWith(text, "carrier lost") || text.find(" failed: ") != std::string_view::npos) {
      picture.Marks.push_back({event.Milliseconds, event.Lane, event.Text, Look::Bad});
    } else if (const std::optional<std::string> reply = ReplyText(text)) {
      if (reply->empty()) {
        // The event counts the wait in units of 10 ms, so 300 becomes 3000. Svg reads the
        // milliseconds back out of this label, so the words "no answer for " must stay the same in
        // both places.
        const double waited = NumberAfter(text, ", ", 0) * 10;
        picture.Marks.push_back({event.Milliseconds, event.Lane,
                                 "no answer for " + std::to_string(static_cast<long>(waited)) +
                                     " ms",
                                 Look::Quiet});
      } else if (!IsCode(*reply)) {
        // A reply that is exactly one code gets no mark; anything else heard is shown as it was
        // logged.
        picture.Marks.push_back(
            {event.Milliseconds, event.Lane, "heard \"" + *reply + "\"", Look::Bad});
      }
    } else if (StartsWith(text, "block received") && !text.ends_with(": good") && !taken[i]) {
      // Only for a bad block that no arrow ends at; a matched one has already turned its arrow
      // red.
      picture.Marks.push_back({event.Milliseconds, event.Lane, event.Text, Look::Bad});
    } else if (StartsWith(text, "session ") || StartsWith(text, "sending ") ||
               StartsWith(text, "receiving ") || StartsWith(text, "run ends") ||
               StartsWith(text, "batch header") || StartsWith(text, "file ")) {
      // Events of any other wording leave no trace in the picture.
      picture.Marks.push_back({event.Milliseconds, event.Lane, event.Text, Look::Note});
    }
  }
  return picture;
}

std::string TextTimeline(const Picture& picture, const std::vector<std::string>& lane_names) {
  struct Line {
    double At;
    std::string Text;
  };
  std::vector<Line> lines;
  // Lanes without a name given are called A, B and so on.
  const auto name = [&](int lane) {
    return lane < static_cast<int>(lane_names.size()) ? lane_names[lane] : std::string(1, 'A' + lane);
  };
  const std::string a = name(0);
  const std::string b = picture.Lanes > 1 ? name(1) : "line";
  for (const Arrow& arrow : picture.Arrows) {
    const std::string label = "-- " + arrow.Label + " --";
    // Lane 0 stands on the left whichever way the arrow goes: "A -- GOO --> B" from lane 0, "A <--
    // GOO -- B" from lane 1.
    std::string text = arrow.Lane == 0 ? a + " " + label + "> " + b : a + " <" + label + " " + b;
    if (arrow.To > arrow.From) text += "  (taken at " + Stamp(arrow.To).substr(Stamp(arrow.To).find_first_not_of(' ')) + ")";
    if (arrow.Kind == Look::Bad) text += "  BAD";
    if (arrow.Kind == Look::Quiet) text += "  not taken";
    lines.push_back({arrow.From, text});
  }
  for (const Mark& mark : picture.Marks) {
    const char sign = mark.Kind == Look::Bad ? '!' : mark.Kind == Look::Quiet ? '~' : '*';
    lines.push_back({mark.At, name(mark.Lane) + " " + sign + " " + mark.Label});
  }
  // Stable, and arrows were added before marks, so at equal times the arrow comes first.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& x, const Line& y) { return x.At < y.At; });
  std::string out;
  for (const Line& line : lines) out += Stamp(line.At) + "  " + line.Text + "\n";
  return out;
}

// Works in two stages: first it collects every moment to be drawn and gives each a height, with
// long stretches squeezed, then it writes the elements using those heights. A new kind of element
// needs its times added to `moments`, or its position is only interpolated between its neighbours.
std::string Svg(const Picture& picture, const std::vector<std::string>& lane_names,
                double pixels_per_second) {
  constexpr double kTop = 70;
  constexpr double kLaneA = 480;
  constexpr double kLaneB = 920;
  constexpr double kWidth = 1400;
  // A stretch with nothing happening is drawn no taller than this, with its length written in:
  // the exchanges stay legible and the dead time still shows.
  constexpr double kLongestGapPixels = 40;
  // Pixels per millisecond from here on: the default of 1000 per second is 1.
  const double scale = (pixels_per_second > 0 ? pixels_per_second : 1000) / 1000;
  // Every moment something is drawn at, in order; between two of them time runs at `scale`, or
  // is squeezed into kLongestGapPixels.
  std::vector<double> moments{0};
  for (const Arrow& arrow : picture.Arrows) {
    moments.push_back(arrow.From);
    moments.push_back(arrow.To);
  }
  for (const Mark& mark : picture.Marks) {
    moments.push_back(mark.At);
    if (mark.Kind == Look::Quiet) {
      // Where the shaded wait begins, so that its top edge has a height of its own; held at 0 for
      // a wait longer than the trace so far.
      moments.push_back(std::max(0.0, mark.At - NumberAfter(mark.Label, "no answer for ", 0)));
    }
  }
  std::sort(moments.begin(), moments.end());
  // unique drops only neighbouring duplicates, hence the sort before it. Strictly rising moments
  // also keep the division in `y` from being by zero.
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  // Runs parallel to `moments`: heights[i] is the vertical position of moments[i], the first one
  // at the top of the lanes.
  std::vector<double> heights{kTop};
  struct Gap {
    double Y;
    double Milliseconds;
  };
  std::vector<Gap> gaps;
  for (std::size_t i = 1; i < moments.size(); ++i) {
    const double span = moments[i] - moments[i - 1];
    const double tall = span * scale;
    // Must come before the push below, while heights.back() is still the upper end of the stretch.
    // At scale 1 a span of 2500 ms gets 40 pixels and its length noted 20 pixels down; one of 30
    // ms gets its 30 pixels and no note.
    if (tall > kLongestGapPixels) gaps.push_back({heights.back() + kLongestGapPixels / 2, span});
    heights.push_back(heights.back() + std::min(tall, kLongestGapPixels));
  }
  // The vertical position of a time: exact for a listed moment, in proportion between two, and
  // held at the top or bottom outside them. With 0 at 70 and 1000 at 110, 250 falls at 80.
  const auto y = [&](double ms) {
    const auto at = std::lower_bound(moments.begin(), moments.end(), ms);
    if (at == moments.end()) return heights.back();
    const std::size_t i = static_cast<std::size_t>(at - moments.begin());
    if (*at == ms || i == 0) return heights[i];
    const double fraction = (ms - moments[i - 1]) / (moments[i] - moments[i - 1]);
    return heights[i - 1] + fraction * (heights[i] - heights[i - 1]);
  };
  const double height = heights.back() + 40;
  const auto lane_x = [&](int lane) { return lane == 0 ? kLaneA : kLaneB; };
  const auto name = [&](int lane) {
    return lane < static_cast<int>(lane_names.size()) ? lane_names[lane] : std::string(1, 'A' + lane);
  };
  std::ostringstream svg;
  char number[64];
  // Returns a copy because `number` is overwritten by the next call, and one statement often calls
  // this several times.
  const auto fixed = [&number](double value) {
    std::snprintf(number, sizeof number, "%.1f", value);
    return std::string(number);
  };
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
      << fixed(height) << "\" viewBox=\"0 0 " << kWidth << " " << fixed(height)
      << "\" font-family=\"monospace\" font-size=\"11\">\n"
      << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M 0 0 L 10 5 L 0 10 z\" "
         "fill=\"context-stroke\"/></marker></defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"10\" y=\"20\" font-size=\"13\">time in ms, " << fixed(scale * 1000)
      << " px per second, longer quiet stretches squeezed (their length on the left); red: bad "
         "blocks, retries and failures; grey: waits that ran out</text>\n";
  for (const Gap& gap : gaps) {
    svg << "<text x=\"10\" y=\"" << fixed(gap.Y + 4) << "\" fill=\"#aaaaaa\">... "
        << fixed(gap.Milliseconds) << " ms ...</text>\n";
  }
  // Two lanes are drawn even for a single trace, so its arrows have somewhere to point.
  for (int lane = 0; lane < std::max(picture.Lanes, 2); ++lane) {
    const std::string title = lane < picture.Lanes ? name(lane) : "(the line)";
    svg << "<text x=\"" << lane_x(lane) << "\" y=\"50\" text-anchor=\"middle\" font-size=\"14\">"
        << XmlEscaped(title) << "</text>\n"
        << "<line x1=\"" << lane_x(lane) << "\" y1=\"" << kTop << "\" x2=\"" << lane_x(lane)
        << "\" y2=\"" << fixed(height - 20) << "\" stroke=\"#bbbbbb\"/>\n";
  }
  // SVG paints in document order, so the waits are written before arrows and marks to lie beneath
  // them.
  for (const Mark& mark : picture.Marks) {
    if (mark.Kind != Look::Quiet) continue;
    const double waited = NumberAfter(mark.Label, "no answer for ", 0);
    svg << "<rect x=\"" << lane_x(mark.Lane) - 6 << "\" y=\"" << fixed(y(mark.At - waited))
        << "\" width=\"12\" height=\"" << fixed(std::max(waited * scale, 1.0))
        << "\" fill=\"#e0e0e0\"/>\n";
  }
  double last_stamp = -100;
  for (const Arrow& arrow : picture.Arrows) {
    const double x1 = lane_x(arrow.Lane);
    // A send nobody took stops half way, at 700. A block that arrived bad normally has To after
    // From and so reaches the other lane, as does an unmatched send when only one trace is known.
    const double x2 = arrow.Kind == Look::Quiet || (arrow.Kind == Look::Bad && arrow.To == arrow.From &&
                                                    picture.Lanes > 1)
                          ? (kLaneA + kLaneB) / 2
                          : lane_x(1 - arrow.Lane);
    const double y1 = y(arrow.From);
    const double y2 = y(arrow.To);
    svg << "<line x1=\"" << x1 << "\" y1=\"" << fixed(y1) << "\" x2=\"" << x2 << "\" y2=\""
        << fixed(y2) << "\" stroke=\"" << Colour(arrow.Kind) << "\" marker-end=\"url(#head)\"/>\n"
        << "<text x=\"" << fixed((x1 + x2) / 2) << "\" y=\"" << fixed((y1 + y2) / 2 - 3)
        << "\" text-anchor=\"middle\" fill=\"" << Colour(arrow.Kind) << "\">"
        << XmlEscaped(arrow.Label) << "</text>\n";
    // Times are written only when at least 12 pixels below the last one, so they don't overlap.
    // The start value of -100 lets the first through.
    if (y1 - last_stamp >= 12) {
      svg << "<text x=\"10\" y=\"" << fixed(y1 + 4) << "\" fill=\"#777777\">" << fixed(arrow.From)
          << "</text>\n";
      last_stamp = y1;
    }
  }
  // Marks close together are written one under the other, each beside its lane.
  double last_text[2] = {-100, -100};
  for (const Mark& mark : picture.Marks) {
    const bool left = mark.Lane == 0;
    double& last = last_text[left ? 0 : 1];
    // Two marks at height 200 get their text at 204 and 216, while both dots stay at the true
    // height. Each side keeps its own last position.
    const double text_y = std::max(y(mark.At) + 4, last + 12);
    last = text_y;
    svg << "<circle cx=\"" << lane_x(mark.Lane) << "\" cy=\"" << fixed(y(mark.At))
        << "\" r=\"3\" fill=\"" << Colour(mark.Kind) << "\"/>\n"
        << "<text x=\"" << (left ? kLaneA - 12 : kLaneB + 12) << "\" y=\"" << fixed(text_y)
        << "\" text-anchor=\"" << (left ? "end" : "start") << "\" fill=\"" << Colour(mark.Kind)
        << "\">" << XmlEscaped(mark.Label.substr(0, 60)) << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace kelvor::trace
