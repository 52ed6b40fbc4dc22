// How long kelvor-trace takes to read, align and draw long traces: a made-up transfer of N
// blocks, both ends traced (each exchange as a real run traces it: codes, replies ended by
// silence, blocks sent and received), read from text, aligned, drawn and written as SVG and as a
// text timeline. Prints one line per size: lines, seconds per step, and microseconds per line,
// and whether the whole stayed within its bound: 30 microseconds a line (30 s for a million lines
// on the shared 2-core machine; linear time keeps a trace far under it, the quadratic matching it
// replaced took 20 s for 200 000 lines). Exits 1 when a size went over.
//   trace-picture-bench [LINES...]      (default: 200000 1000000; each as a transfer, and as
//                                        codes nobody answers)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "trace/trace_picture.h"

namespace {

// The two traces of a transfer of about `lines` lines in all. `unanswered`: instead, one end
// sends a code every millisecond and the other hears a code that answers none of them, the case
// in which every code looks for its landing as far as it can.
void MakeTraces(std::size_t lines, bool unanswered, std::string& a, std::string& b) {
  char line[160];
  double at = 0;
  std::size_t written = 0;
  const auto put = [&](std::string& to, double ms, const char* text) {
    std::snprintf(line, sizeof line, "%11.3f %s\n", ms, text);
    to += line;
    ++written;
  };
  put(a, 0, "clock 0 at 2026-12-18T13:44:57.000606669Z on host bench");
  put(b, 0, "clock 0 at 2026-12-18T13:44:54.500000000Z on host bench");
  // B's clock started 2.5 s before A's: its moments are later by that.
  const double b_later = 2500;
  for (int i = 0; unanswered && written < lines; ++i) {
    put(a, i, "send ACK");
    put(b, i + 0.5 + b_later, "reply \"GOO\" ended by turbo guard, 1 steps counted");
  }
  for (int block = 0; written < lines; ++block) {
    put(a, at, "send GOO");
    put(b, at + 2 + b_later, "send GOO");
    put(b, at + 105 + b_later, "reply \"GOO\" ended by silence, 10 steps counted");
    put(a, at + 107, "reply \"GOO\" ended by silence, 10 steps counted");
    put(a, at + 108, "send ACK");
    put(b, at + 210 + b_later, "reply \"ACK\" ended by silence, 10 steps counted");
    put(b, at + 211 + b_later, "send S/B");
    put(a, at + 315, "reply \"S/B\" ended by silence, 10 steps counted");
    std::snprintf(line, sizeof line, "block sent, 255 bytes, number %d next 255 sums 1 2",
                  block & 0xFF);
    put(a, at + 316, line);
    std::snprintf(line, sizeof line,
                  "block received, 255 of 255 bytes, number %d next 255 sums 1 2: good",
                  block & 0xFF);
    put(b, at + 320 + b_later, line);
    at += 330;
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {200'000, 1'000'000};
  std::printf("%-11s %10s %8s %8s %8s %8s %8s %8s %10s\n", "trace", "lines", "read s", "align s",
              "draw s", "svg s", "text s", "total s", "us/line");
  bool over = false;
  for (const std::size_t lines : sizes) {
    for (const bool unanswered : {false, true}) {
      std::string a;
      std::string b;
      MakeTraces(lines, unanswered, a, b);
      const auto start = std::chrono::steady_clock::now();
      std::istringstream in_a(a);
      std::istringstream in_b(b);
      std::vector<kelvor::trace::TraceEvent> events = kelvor::trace::ReadTrace(in_a, 0);
      std::vector<kelvor::trace::TraceEvent> more = kelvor::trace::ReadTrace(in_b, 1);
      const double read = Seconds(start);
      auto step = std::chrono::steady_clock::now();
      const kelvor::trace::Alignment alignment = kelvor::trace::Align(events, more);
      kelvor::trace::Shift(more, 1, alignment.Milliseconds);
      events.insert(events.end(), more.begin(), more.end());
      const double align = Seconds(step);
      step = std::chrono::steady_clock::now();
      const kelvor::trace::Picture picture = kelvor::trace::Draw(events);
      const double draw = Seconds(step);
      step = std::chrono::steady_clock::now();
      const std::string svg = kelvor::trace::Svg(picture, {"a.trace", "b.trace"});
      const double drawn = Seconds(step);
      step = std::chrono::steady_clock::now();
      const std::string text = kelvor::trace::TextTimeline(picture, {"a.trace", "b.trace"});
      const double timeline = Seconds(step);
      const double total = Seconds(start);
      std::printf(
          "%-11s %10zu %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %10.2f   (offset %.3f ms; %zu arrows; "
          "svg %zu MB)\n",
          unanswered ? "unanswered" : "transfer", events.size(), read, align, draw, drawn, timeline,
          total, total * 1e6 / static_cast<double>(events.size()), alignment.Milliseconds,
          picture.Arrows.size(), svg.size() >> 20);
      if (text.empty()) return 1;
      constexpr double kBoundMicrosecondsPerLine = 30;
      const double bound = kBoundMicrosecondsPerLine * static_cast<double>(events.size()) / 1e6;
      std::printf("%-11s %10s bound %.1f s: %s\n", "", "", bound,
                  total <= bound ? "within" : "OVER");
      over = over || total > bound;
    }
  }
  return over ? 1 : 0;
}
