// kelvor-sim: two whole Kelvor programs against each other on two simulated PCs joined by a
// null-modem cable under virtual time, with what each program writes on its console, how each
// ended and how much virtual time the run took.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "machine/dos/dos_services.h"
#include "platform/trace_events.h"
#include "machine/sim/scratch_directory.h"
#include "machine/sim/sim_program.h"
#include "machine/sim/simulation.h"
#include "platform/console.h"
#include "session/program.h"
#include "number_arguments.h"

namespace kelvor {
namespace {

constexpr int kUsageStatus = 2;

const char kUsage[] =
    "usage: kelvor-sim [--a \"ARGS\"] [--b \"ARGS\"] [--a-dir DIR] [--b-dir DIR]\n"
    "                  [--seed N] [--noise P] [--drop P] [--cut-at S] [--wire-log FILE]\n"
    "                  [--fossil-a] [--fossil-b] [--a-delay MS] [--b-delay MS]\n"
    "                  [--trace-a FILE] [--trace-b FILE]\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SideOptions {
  std::string Arguments;
  std::optional<std::filesystem::path> Directory;
  bool Fossil = false;
  // How long after the run's start this side's program starts.
  uint64_t DelayMs = 0;
  // Where this side's trace goes.
  std::optional<std::string> TracePath;
};

struct Options {
  SideOptions A;
  SideOptions B;
  sim::CableOptions Cable;
  std::optional<std::string> WireLog;
};

double ParseProbability(const std::string& name, const std::string& text) {
  const std::optional<double> value = tools::ParseDecimal(text);
  if (!value || !(*value >= 0 && *value <= 1)) {
    throw UsageError(name + " needs a probability from 0 to 1, not \"" + text + "\"");
  }
  return *value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> value;
    if (const auto equals = name.find('=');
        name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
    }
    auto take_value = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      return argv[++i];
    };
    if (name == "--a") {
      options.A.Arguments = take_value();
    } else if (name == "--b") {
      options.B.Arguments = take_value();
    } else if (name == "--a-dir") {
      options.A.Directory = take_value();
    } else if (name == "--b-dir") {
      options.B.Directory = take_value();
    } else if (name == "--seed") {
      const std::string text = take_value();
      const std::optional<uint64_t> seed = tools::ParseWholeNumber(text);
      if (!seed) throw UsageError("--seed needs a whole number, not \"" + text + "\"");
      options.Cable.Seed = *seed;
    } else if (name == "--noise") {
      options.Cable.CorruptRate = ParseProbability(name, take_value());
    } else if (name == "--drop") {
      options.Cable.DropRate = ParseProbability(name, take_value());
    } else if (name == "--cut-at") {
      const std::string text = take_value();
      const double seconds = tools::ParseDecimal(text).value_or(-1);
      if (!(seconds >= 0 && seconds < 1e9)) {
        throw UsageError("--cut-at needs a number of seconds, not \"" + text + "\"");
      }
      options.Cable.CarrierCuts.push_back(
          {.FromNanoseconds = static_cast<uint64_t>(seconds * 1e9 + 0.5)});
    } else if (name == "--a-delay" || name == "--b-delay") {
      const std::string text = take_value();
      const std::optional<uint64_t> parsed = tools::ParseWholeNumber(text);
      const uint64_t milliseconds = parsed.value_or(0);
      if (!parsed || milliseconds > 86'400'000) {
        throw UsageError(name + " needs a number of milliseconds, not \"" + text + "\"");
      }
      (name == "--a-delay" ? options.A : options.B).DelayMs = milliseconds;
    } else if (name == "--wire-log") {
      options.WireLog = take_value();
    } else if (name == "--trace-a" || name == "--trace-b") {
      (name == "--trace-a" ? options.A : options.B).TracePath = take_value();
    } else if (name == "--fossil-a" && !value) {
      options.A.Fossil = true;
    } else if (name == "--fossil-b" && !value) {
      options.B.Fossil = true;
    } else {
      throw UsageError("unknown option \"" + std::string(argv[i]) + "\"");
    }
  }
  return options;
}

// A console that prints each line of one program on standard output behind its side's prefix.
// A status line that the program rewrites in place (ended by a carriage return alone) shows as a
// line of its own each time it is overwritten; a line end after it shows it once, as a screen
// would.
class PrefixedConsole : public Console {
 public:
  explicit PrefixedConsole(std::string prefix) : prefix_(std::move(prefix)) {}

  void Write(std::string_view text) override {
    for (const char c : text) {
      if (c == '\r') {
        returned_ = true;
      } else if (c == '\n') {
        EmitLine();
      } else {
        if (returned_ && !line_.empty()) EmitLine();
        returned_ = false;
        line_ += c;
      }
    }
  }

  // Reasons go to standard error behind the side's prefix, so that the transcript on standard
  // output stays the consoles' own.
  void Reason(std::string_view text) override {
    const std::string out = prefix_ + std::string(kReasonPrefix) + std::string(text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  }

  // What is left of a line the program did not end.
  void Flush() {
    if (!line_.empty()) EmitLine();
  }

 private:
  void EmitLine() {
    const std::string out = prefix_ + line_ + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    line_.clear();
    returned_ = false;
  }

  std::string prefix_;
  std::string line_;
  bool returned_ = false;  // a carriage return came since the last character of the line
};

// The program's current directory: the one given, or a fresh temporary one that goes again after
// the run.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::optional<std::filesystem::path>& given) {
    if (given) {
      std::filesystem::create_directories(*given);
      path_ = std::filesystem::absolute(*given);
      return;
    }
    scratch_.emplace("kelvor-sim");
    path_ = scratch_->Path();
  }

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  // The directory of its own, removed at the end, when none was given.
  std::optional<sim::ScratchDirectory> scratch_;
};

struct Side {
  Side(const SideOptions& options, std::string prefix)
      : Options(options), Directory(options.Directory), Console(std::move(prefix)) {}

  const SideOptions& Options;
  WorkingDirectory Directory;
  PrefixedConsole Console;
  int Status = 1;
};

std::function<void()> ProgramOn(Side& side, Pc& machine) {
  return [&side, &machine] {
    DosServices dos(side.Console, sim::SplitDosArguments(side.Options.Arguments),
                    side.Directory.Path(), [] {});
    RunEnvironment environment;
    environment.UseFossil = side.Options.Fossil;
    Program program(dos, machine, environment);
    side.Status = program.Run();
    side.Console.Flush();
  };
}

int Run(const Options& options) {
  Side a(options.A, "A| ");
  Side b(options.B, "B| ");
  // A side on the FOSSIL back end has the resident driver loaded on its machine.
  sim::SimulationOptions setup;
  if (options.A.Fossil) setup.MachineA.Fossil = FossilDriverOptions{};
  if (options.B.Fossil) setup.MachineB.Fossil = FossilDriverOptions{};
  setup.StartDelayNanosecondsA = sim::Milliseconds(options.A.DelayMs);
  setup.StartDelayNanosecondsB = sim::Milliseconds(options.B.DelayMs);
  // Every byte's log entry is kept only when it is asked for, so a long run's memory stays flat.
  sim::CableOptions cable = options.Cable;
  cable.KeepWireLog = options.WireLog.has_value();
  sim::Simulation simulation(cable, setup);
  // Both lines are up before either program starts, as a connected line is when bulletin-board
  // software hands it to a transfer program: each end sees carrier from the other's DTR.
  sim::RaiseFirstComLine(simulation.A());
  sim::RaiseFirstComLine(simulation.B());
  // Each side's trace, written as it goes (a run that never ends still leaves what it did).
  std::ofstream trace_a;
  std::ofstream trace_b;
  const auto keep_trace = [](const SideOptions& side, Pc& machine, std::ofstream& file) {
    if (!side.TracePath) return;
    file.open(*side.TracePath, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write the trace to " + *side.TracePath);
    machine.SetTrace([&file](std::string_view line) { file << line << '\n'; });
    // Both machines count from the run's start on the one virtual clock: the same zero.
    machine.Trace(TraceLine(TraceEvent::Clock, {"1970-01-01T00:00:00.000000000Z", "simulation"}));
  };
  keep_trace(options.A, simulation.A(), trace_a);
  keep_trace(options.B, simulation.B(), trace_b);
  simulation.Run(ProgramOn(a, simulation.A()), ProgramOn(b, simulation.B()));

  if (options.WireLog) {
    std::ofstream log(*options.WireLog, std::ios::binary | std::ios::trunc);
    log << simulation.Log().Dump();
    if (!log) throw std::runtime_error("cannot write the wire log to " + *options.WireLog);
  }
  std::printf("A exit %d\nB exit %d\nvirtual time %.3f\n", a.Status, b.Status,
              simulation.VirtualSeconds());
  std::fflush(stdout);
  return a.Status == 0 && b.Status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelvor

int main(int argc, char** argv) {
  kelvor::Options options;
  try {
    options = kelvor::ParseOptions(argc, argv);
  } catch (const kelvor::UsageError& error) {
    std::fprintf(stderr, "kelvor-sim: %s\n%s", error.what(), kelvor::kUsage);
    return kelvor::kUsageStatus;
  }
  try {
    return kelvor::Run(options);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelvor-sim: %s\n", error.what());
    return 1;
  }
}
