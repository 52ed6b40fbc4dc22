// kelvor-soak: whole transfers between two programs in simulation, one per seed, each seed
// drawing every parameter of its run and the faults of its cable; checks what every run leaves
// behind and sums up. Status 0 when no run broke an invariant.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "machine/sim/scratch_directory.h"
#include "number_arguments.h"
#include "soak/soak_run.h"

namespace kelvor {
namespace {

constexpr int kUsageStatus = 2;
// Every this many seeds the run is repeated and its wire log compared, at little cost.
constexpr uint64_t kRepeatEvery = 10;

const char kUsage[] =
    "usage: kelvor-soak --seeds N [--first S] [--repeat-all] [--verbose] [--digests]\n"
    "                   [--trace-dir DIR]\n";

struct Options {
  uint64_t Seeds = 0;
  uint64_t First = 1;
  bool RepeatAll = false;
  bool Verbose = false;
  // One line per seed with a digest of its wire log, to compare two builds run for run.
  bool Digests = false;
  // Where a broken run's two traces are written (the system's temporary directory unless told).
  std::filesystem::path TraceDirectory = std::filesystem::temp_directory_path();
};

uint64_t ParseCount(const std::string& name, const std::string& text) {
  const std::optional<uint64_t> value = tools::ParseWholeNumber(text);
  if (!value) throw std::invalid_argument(name + " needs a whole number, not \"" + text + "\"");
  return *value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool seeds_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
      return argv[++i];
    };
    if (name == "--seeds") {
      options.Seeds = ParseCount(name, value());
      seeds_given = true;
    } else if (name == "--first") {
      options.First = ParseCount(name, value());
    } else if (name == "--repeat-all") {
      options.RepeatAll = true;
    } else if (name == "--verbose") {
      options.Verbose = true;
    } else if (name == "--digests") {
      options.Digests = true;
    } else if (name == "--trace-dir") {
      options.TraceDirectory = value();
    } else {
      throw std::invalid_argument("unknown option \"" + name + "\"");
    }
  }
  if (!seeds_given) throw std::invalid_argument("--seeds is needed");
  return options;
}

// FNV-1a, 64 bits: enough to tell two wire logs apart in a comparison of builds.
uint64_t Digest(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Runs a broken seed again with both machines' traces kept, writes each to a file of its own and
// shows the end of each, so that every broken run comes with what both ends said and heard.
void PrintTraces(const soak::SoakPlan& plan, const std::filesystem::path& work_root,
                 const std::filesystem::path& directory) {
  constexpr std::size_t kLinesShown = 30;
  const soak::SoakResult traced = soak::RunSoakPlan(plan, work_root, false, true);
  for (const auto& [side, trace] : {std::pair{'a', &traced.TraceA}, std::pair{'b', &traced.TraceB}}) {
    const std::filesystem::path path =
        directory / ("kelvor-soak-" + std::to_string(plan.Seed) + "-" + side + ".trace");
    std::ofstream file(path, std::ios::trunc);
    for (const std::string& line : *trace) file << line << '\n';
    std::printf("  trace of %c (%zu lines, the last %zu below): %s%s\n", side, trace->size(),
                std::min(trace->size(), kLinesShown), path.c_str(),
                file ? "" : " (could not be written)");
    for (std::size_t i = trace->size() > kLinesShown ? trace->size() - kLinesShown : 0;
         i < trace->size(); ++i) {
      std::printf("    %c %s\n", side, (*trace)[i].c_str());
    }
  }
}

int Run(const Options& options) {
  sim::ScratchDirectory root("kelvor-soak");
  uint64_t runs = 0;
  uint64_t broken_runs = 0;
  uint64_t offered = 0;
  uint64_t completed = 0;
  uint64_t blocks = 0;
  uint64_t undetected = 0;
  uint64_t repeated = 0;
  uint64_t liveness_runs = 0;
  uint64_t liveness_judged = 0;
  double virtual_seconds = 0;
  std::map<std::string, uint64_t> causes;
  for (uint64_t seed = options.First; seed < options.First + options.Seeds; ++seed) {
    const soak::SoakPlan plan = soak::DrawSoakPlan(seed);
    const bool repeat = options.RepeatAll || options.Digests || seed % kRepeatEvery == 0;
    if (options.Verbose) std::fprintf(stderr, "%s\n", soak::DescribeSoakPlan(plan).c_str());
    soak::SoakResult result = soak::RunSoakPlan(plan, root.Path(), repeat);
    if (repeat) {
      ++repeated;
      const soak::SoakResult again = soak::RunSoakPlan(plan, root.Path(), true);
      if (again.WireLog != result.WireLog) {
        result.Broken.emplace_back("not repeatable", "the same seed gave another wire log");
      }
    }
    if (options.Digests) {
      std::printf("seed %llu wire %016llx bytes %zu offered %d completed %d virtual %.3f\n",
                  static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(Digest(result.WireLog)), result.WireLog.size(),
                  result.FilesOffered, result.FilesCompleted, result.VirtualSeconds);
    }
    ++runs;
    liveness_runs += plan.FaultsStopAtSeconds >= 0 ? 1 : 0;
    liveness_judged += result.LivenessJudged ? 1 : 0;
    offered += static_cast<uint64_t>(result.FilesOffered);
    completed += static_cast<uint64_t>(result.FilesCompleted);
    blocks += result.BlocksAccepted;
    virtual_seconds += result.VirtualSeconds;
    undetected += result.UndetectedCorruptions.size();
    for (const std::string& what : result.UndetectedCorruptions) {
      std::printf("undetected corruption, seed %llu: %s\n", static_cast<unsigned long long>(seed),
                  what.c_str());
      // The two checksums let a damaged file through: as broken as any invariant, and the run
      // fails for it.
      result.Broken.emplace_back("undetected corruption", what);
    }
    if (!result.Broken.empty()) {
      ++broken_runs;
      std::printf("BROKEN %s\n", soak::DescribeSoakPlan(plan).c_str());
      for (const auto& [cause, detail] : result.Broken) {
        ++causes[cause];
        std::printf("  %s: %s\n", cause.c_str(), detail.c_str());
      }
      std::printf("  reproduce: kelvor-soak --seeds 1 --first %llu --verbose\n",
                  static_cast<unsigned long long>(seed));
      PrintTraces(plan, root.Path(), options.TraceDirectory);
    }
    if (runs % 500 == 0) {
      std::fprintf(stderr, "kelvor-soak: %llu runs, up to seed %llu\n",
                   static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
    }
    std::fflush(stdout);
  }
  std::printf(
      "runs %llu (seeds %llu to %llu; %llu of them run twice to compare wire logs)\n"
      "files offered %llu, completed transfers %llu\n"
      "virtual time %.0f s\n"
      "blocks accepted %llu, undetected corruptions %llu (%.3f per million blocks)\n"
      "runs again with the faults stopping %llu (%llu of them left running to be judged)\n"
      "runs with a broken invariant %llu\n",
      static_cast<unsigned long long>(runs), static_cast<unsigned long long>(options.First),
      static_cast<unsigned long long>(options.First + options.Seeds - 1),
      static_cast<unsigned long long>(repeated), static_cast<unsigned long long>(offered),
      static_cast<unsigned long long>(completed), virtual_seconds,
      static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(undetected),
      blocks == 0 ? 0.0 : static_cast<double>(undetected) * 1e6 / static_cast<double>(blocks),
      static_cast<unsigned long long>(liveness_runs),
      static_cast<unsigned long long>(liveness_judged),
      static_cast<unsigned long long>(broken_runs));
  for (const auto& [cause, count] : causes) {
    std::printf("  failures by cause: %s %llu\n", cause.c_str(),
                static_cast<unsigned long long>(count));
  }
  return broken_runs == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelvor

int main(int argc, char** argv) {
  kelvor::Options options;
  try {
    options = kelvor::ParseOptions(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "kelvor-soak: %s\n%s", error.what(), kelvor::kUsage);
    return kelvor::kUsageStatus;
  }
  try {
    return kelvor::Run(options);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelvor-soak: %s\n", error.what());
    return 1;
  }
}
