/*
 * Runs whole programs inside a simulation and turns what they printed into lines a test can
 * compare. Run and RunAgainstPeer raise the serial lines, then hand the simulation closures made
 * by ProgramOn. Such a closure builds the DOS services and the program, and leaves the exit status
 * and end time in its ProgramSide for the test to read.
 */
#include "support/program_pair.h"

#include <algorithm>

#include "machine/dos/dos_services.h"
#include "machine/sim/sim_program.h"
#include "session/program.h"
#include "session/startup.h"

namespace kelvor::test {

namespace {}  // namespace

// A rewrite shorter than the text it covers leaves the old tail: "abc\rx\r\n" gives "xbc". Text
// after the last CR LF becomes a line only if it is not empty.
std::vector<std::string> ScreenLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
      ++i;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string ConsoleText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> BannerLines() {
  CapturedConsole console;
  WriteBanner(console);
  return ScreenLines(console.Text());
}

// 31 is odd, so the first 256 bytes hold each value once; i / 256 shifts the next 256 by one, so
// that the two runs differ. With seed 1, byte 0 is 17 and byte 256 is 18.
std::string TestData(int size, int seed) {
  std::string data;
  for (int i = 0; i < size; ++i) data += static_cast<char>((i * 31 + seed * 17 + i / 256) & 0xFF);
  return data;
}

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

std::string ProgramSide::DosStartDirectory() const {
  CapturedConsole console;
  DosServices dos(console, {}, StartPath(), [] {});
  return dos.CurrentDirectory();
}

std::vector<std::string> ProgramSide::ScreenAfterBanner() const {
  std::vector<std::string> lines = Screen();
  const std::vector<std::string> banner = BannerLines();
  // The size test comes first because std::equal would read past the end of a screen shorter than
  // the banner.
  if (lines.size() < banner.size() || !std::equal(banner.begin(), banner.end(), lines.begin())) {
    return lines;  // no banner: the comparison shows the whole screen
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(banner.size()));
  return lines;
}

// Sorted because directory iteration has no fixed order; empty directories do not show up.
std::vector<std::string> ProgramSide::Files() const {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Directory.Path())) {
    if (!entry.is_directory()) {
      files.push_back(entry.path().lexically_relative(Directory.Path()).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

ProgramPair::ProgramPair(sim::CableOptions cable, sim::SimulationOptions setup)
    : simulation_(std::move(cable), std::move(setup)) {}

// The closure refers to side and machine, so both must outlive the simulation run. The wrapper is
// declared after services and is therefore destroyed before them. If the program throws, Status
// and EndedAtSeconds keep their earlier values.
std::function<void()> ProgramPair::ProgramOn(ProgramSide& side, Pc& machine,
                                             std::string arguments) {
  return [&side, &machine, arguments = std::move(arguments)] {
    std::filesystem::create_directories(side.StartPath());
    DosServices services(side.Console,
                         side.Arguments ? *side.Arguments : sim::SplitDosArguments(arguments),
                         side.StartPath(), [] {});
    std::unique_ptr<Dos> wrapped = side.WrapDos ? side.WrapDos(services) : nullptr;
    if (side.KeepTrace) {
      machine.SetTrace([&side](std::string_view line) { side.Trace.emplace_back(line); });
    }
    Program program(wrapped ? *wrapped : services, machine, side.Environment);
    side.Status = program.Run();
    side.EndedAtSeconds = static_cast<double>(machine.ClockNanoseconds()) / 1e9;
  };
}

// An empty argument string still starts a program; only a missing one leaves that side's function
// empty.
void ProgramPair::Run(std::optional<std::string> a_arguments,
                      std::optional<std::string> b_arguments) {
  std::function<void()> a;
  std::function<void()> b;
  // Both lines are up before either program starts: the first to run checks the carrier at once.
  if (a_arguments) {
    if (a_.LineUp) sim::RaiseFirstComLine(simulation_.A());
    a = ProgramOn(a_, simulation_.A(), *a_arguments);
  }
  if (b_arguments) {
    if (b_.LineUp) sim::RaiseFirstComLine(simulation_.B());
    b = ProgramOn(b_, simulation_.B(), *b_arguments);
  }
  simulation_.Run(std::move(a), std::move(b));
}

void ProgramPair::RunAgainstPeer(std::string a_arguments,
                                 std::function<void(sim::PeerPort&)> peer) {
  Pc& far_end = simulation_.B();
  if (a_.LineUp) sim::RaiseFirstComLine(simulation_.A());
  if (b_.LineUp) sim::RaiseFirstComLine(far_end);
  // The second closure refers to the parameter peer, so it must not be called after this method
  // returns.
  simulation_.Run(ProgramOn(a_, simulation_.A(), std::move(a_arguments)), [&far_end, &peer] {
    sim::PeerPort port(far_end);
    peer(port);
  });
}

}  // namespace kelvor::test
