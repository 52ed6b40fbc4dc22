// Whole programs in simulation: two Programs, each on its own simulated PC with its own DOS
// services on its own temporary directory and a captured console, joined by the null-modem
// cable under virtual time. Or one program against a far end that the test plays itself.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "machine/sim/peer_port.h"
#include "machine/sim/simulation.h"
#include "session/program.h"
#include "support/captured_console.h"
#include "support/temporary_directory.h"

namespace kelvor::test {

// What a screen shows after the console text: lines end with CR LF; a carriage return alone
// takes the cursor back to the start of the line, and what follows overwrites it there. A
// status line rewritten in place thus shows as its last version.
std::vector<std::string> ScreenLines(std::string_view text);

// Lines as the console writes them, each ended with CR LF.
std::string ConsoleText(const std::vector<std::string>& lines);

// The banner every run begins with.
std::vector<std::string> BannerLines();

// The first closing line as the console shows it: padded to 37 characters, so that it covers a
// status line left on the screen.
inline const std::string kAbortedLine = "Transfer Aborted." + std::string(20, ' ');
inline const std::string kCompleteLine = "Transfer Complete." + std::string(19, ' ');

// `size` bytes of data, every value of a byte among them, different for each seed.
std::string TestData(int size, int seed);

// Appends lines to lines.
void Append(std::vector<std::string>& lines, const std::vector<std::string>& more);

struct ProgramSide {
  TemporaryDirectory Directory;
  // Where in Directory the program runs ("" for Directory itself); created when missing.
  std::string StartIn;
  CapturedConsole Console;
  // Raise DTR and RTS on the UART before the program starts, as a bulletin board leaves a
  // connected line when it calls the transfer program: the other end then sees carrier.
  bool LineUp = true;
  // Stands between the program and its DOS services when set (a test's failing services).
  std::function<std::unique_ptr<Dos>(Dos& services)> WrapDos;
  // The program's arguments one by one, as a shell hands them over (a path that holds blanks):
  // when set, the text given to Run only says that a program runs on this side.
  std::optional<std::vector<std::string>> Arguments;
  // What the run's surroundings decide beside its arguments (the FOSSIL back end).
  RunEnvironment Environment;
  // Keep the machine's trace in Trace, a line each.
  bool KeepTrace = false;
  std::vector<std::string> Trace;
  // The program's exit status after the run; nothing when no program ran on this side.
  std::optional<int> Status;
  // When the program ended, on its machine's clock.
  double EndedAtSeconds = 0;

  std::filesystem::path StartPath() const { return Directory.Path() / StartIn; }
  // The start directory as the program names it (its DOS form).
  std::string DosStartDirectory() const;
  // The files under Directory, as paths relative to it, sorted.
  std::vector<std::string> Files() const;
  std::vector<std::string> Screen() const { return ScreenLines(Console.Text()); }
  // The screen after the banner.
  std::vector<std::string> ScreenAfterBanner() const;
};

class ProgramPair {
 public:
  explicit ProgramPair(sim::CableOptions cable = {}, sim::SimulationOptions setup = {});

  sim::Simulation& Simulation() { return simulation_; }
  ProgramSide& A() { return a_; }
  ProgramSide& B() { return b_; }

  // Runs a whole program on each machine with the given arguments; nothing runs on a side given
  // no arguments (that machine stays silent with its line down).
  void Run(std::optional<std::string> a_arguments, std::optional<std::string> b_arguments);
  // Runs the program on A against a far end that `peer` plays on B's COM1 (whose line is up
  // from the start when B's LineUp asks for it).
  void RunAgainstPeer(std::string a_arguments, std::function<void(sim::PeerPort&)> peer);

 private:
  std::function<void()> ProgramOn(ProgramSide& side, Pc& machine, std::string arguments);

  sim::Simulation simulation_;
  ProgramSide a_;
  ProgramSide b_;
};

}  // namespace kelvor::test
