// kelvor-trace: draws a transfer from the traces of its two ends (or one end's alone, or a
// `socat -x` capture of the line) as a text timeline or a standalone SVG picture.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/kelvor_version.h"
#include "trace/trace_picture.h"

namespace {

// Printed on stdout with exit status 0 for --help, and on stderr beneath the error line by
// Usage().
constexpr char kUsage[] =
    "usage: kelvor-trace --text [--offset MS] TRACE [TRACE]\n"
    "       kelvor-trace --svg OUT.svg [--scale PIXELS-PER-SECOND] [--offset MS] TRACE [TRACE]\n"
    "       kelvor-trace --version\n"
    "TRACE: a file written by kelvor --trace=FILE (the first is drawn on the left), or a\n"
    "`socat -x` capture of the line (both directions in one file). Two traces are laid on one\n"
    "clock by their first lines and the conversation; --offset MS moves the second by MS\n"
    "milliseconds instead. One trace alone: the peer's lane is inferred from its replies.\n";

// Returns main's exit status for a bad command line, so a caller can write `return Usage(...)`.
// Status 1 is kept for input that cannot be read or holds no events, and for a drawing that cannot
// be written.
int Usage(const std::string& error) {
  std::fprintf(stderr, "kelvor-trace: %s\n%s", error.c_str(), kUsage);
  return 2;
}

}  // namespace

// Options are checked first, then each file is read into events tagged with their lane. With two
// traces, lane 1 is moved onto lane 0's clock before Draw() pairs what was sent with what was
// taken.
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    // The version of the kelvor it was built and installed with, whose traces it reads.
    std::printf("kelvor-trace %s\n", kelvor::kKelvorVersion);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  std::string svg_path;
  // 0 means not given: Svg() then draws 1000 pixels per second.
  double scale = 0;
  // Optional because 0 is a real offset: `--offset 0` keeps the clocks as they are, while no
  // --offset lets Align() choose.
  std::optional<double> offset;
  bool text = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--text") {
      text = true;
    } else if (arguments[i] == "--svg") {
      if (i + 1 >= arguments.size()) return Usage("--svg needs a file to write");
      svg_path = arguments[++i];
    } else if (arguments[i].starts_with("--svg=")) {
      svg_path = arguments[i].substr(6);
    } else if (arguments[i] == "--scale") {
      if (i + 1 >= arguments.size()) return Usage("--scale needs pixels per second");
      char* end = nullptr;
      scale = std::strtod(arguments[++i].c_str(), &end);
      // An empty argument parses as 0 and fails the range; the negated test also turns NaN away.
      if (*end != '\0' || !(scale > 0 && scale <= 100000)) {
        return Usage("--scale needs pixels per second, not " + arguments[i]);
      }
    } else if (arguments[i] == "--offset") {
      if (i + 1 >= arguments.size()) return Usage("--offset needs milliseconds");
      char* end = nullptr;
      // The value is consumed here, so "-12.5" never reaches the unknown-option test below.
      offset = std::strtod(arguments[++i].c_str(), &end);
      // Empty text needs its own test: strtod gives 0 for it, which is a valid offset.
      if (arguments[i].empty() || *end != '\0' || !std::isfinite(*offset)) {
        return Usage("--offset needs milliseconds, not " + arguments[i]);
      }
    } else if (arguments[i].starts_with("-") && arguments[i] != "-") {
      return Usage("unknown option " + arguments[i]);
    } else {
      files.push_back(arguments[i]);
    }
  }
  // True when both or neither are given; `--svg=` with nothing after it counts as not given.
  if (text == !svg_path.empty()) return Usage("give --text or --svg FILE");
  if (files.empty() || files.size() > 2) return Usage("give one or two traces");

  // Indexed by file, not by side: a capture puts both directions in lanes[0], told apart by each
  // event's Lane.
  std::vector<kelvor::trace::TraceEvent> lanes[2];
  bool capture = false;
  std::vector<std::string> names;
  for (std::size_t lane = 0; lane < files.size(); ++lane) {
    std::ifstream in(files[lane], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kelvor-trace: cannot read %s\n", files[lane].c_str());
      return 1;
    }
    std::string first;
    std::getline(in, first);
    // Reading the first line of an empty file sets the fail bit, and seekg would then do nothing.
    in.clear();
    in.seekg(0);
    if (kelvor::trace::LooksLikeSocatCapture(first)) {
      if (files.size() != 1) return Usage("a socat capture holds both ends: give it alone");
      lanes[0] = kelvor::trace::ReadSocatCapture(in);
      capture = true;
      names = {"> side", "< side"};
    } else {
      lanes[lane] = kelvor::trace::ReadTrace(in, static_cast<int>(lane));
      names.push_back(std::filesystem::path(files[lane]).filename().string());
    }
  }
  // Tested only after reading, since a capture is recognised by its first line.
  if (offset && (capture || files.size() != 2))
    return Usage("--offset moves the second of two traces");
  std::vector<std::string> notes;
  if (files.size() == 2) {
    kelvor::trace::Alignment alignment;
    if (offset) {
      alignment = {*offset, "as --offset gave it"};
    } else {
      alignment = kelvor::trace::Align(lanes[0], lanes[1]);
    }
    kelvor::trace::Shift(lanes[1], 1, alignment.Milliseconds);
    char said[64];
    std::snprintf(said, sizeof said, "%+.3f ms", alignment.Milliseconds);
    notes.push_back(kelvor::trace::Printable(names[1]) + "'s clock moved by " + said + ", " +
                    alignment.How);
    // Goes to stderr to keep the drawing on stdout unmixed. Align() rounds to thousandths, so
    // three decimals repeat its offset.
    std::fprintf(stderr, "kelvor-trace: %s (--offset %.3f draws the same)\n", notes.back().c_str(),
                 alignment.Milliseconds);
  }
  std::vector<kelvor::trace::TraceEvent> events = std::move(lanes[0]);
  events.insert(events.end(), lanes[1].begin(), lanes[1].end());
  // Tested on the merged events, so one empty trace beside a full one is still drawn.
  if (events.empty()) {
    std::fprintf(stderr, "kelvor-trace: no events in %s\n", files[0].c_str());
    return 1;
  }
  kelvor::trace::Picture picture = kelvor::trace::Draw(events);
  // Draw() leaves Notes empty; they are added for the renderers to print.
  picture.Notes = notes;
  if (text) {
    std::fputs(kelvor::trace::TextTimeline(picture, names).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::string svg = kelvor::trace::Svg(picture, names, scale);
  if (svg_path == "-") {
    std::fputs(svg.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Opened only once the picture is ready, so earlier errors leave an existing file untouched.
  std::ofstream out(svg_path, std::ios::binary | std::ios::trunc);
  out << svg;
  // Closing flushes, so the one test below covers opening, writing and closing.
  out.close();
  if (!out) {
    std::fprintf(stderr, "kelvor-trace: cannot write %s\n", svg_path.c_str());
    return 1;
  }
  return 0;
}
