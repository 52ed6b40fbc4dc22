// One file moved between two whole Kelvor programs in simulation, as kelvor-sim runs them, with
// the cable's wire log kept or left off: how fast virtual time runs and (measured by the caller
// from this process's peak memory) what the simulation costs as the file grows. Prints key=value
// lines; the status is 0 when the file arrived whole and both programs ended with 0.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "machine/dos/dos_services.h"
#include "machine/sim/simulation.h"
#include "session/program.h"

namespace {

constexpr uint16_t kBiosComList = 0x400;
constexpr uint16_t kModemControl = 4;
constexpr uint8_t kDtrAndRts = 0x03;

// The consoles are not part of what is measured.
class QuietConsole final : public kelvor::Console {
 public:
  void Write(std::string_view) override {}
  void Reason(std::string_view) override {}
};

// Both lines up before either program starts, as kelvor-sim has them.
void RaiseLine(kelvor::Pc& machine) {
  const uint16_t base = machine.ReadBiosWord(kBiosComList);
  if (base != 0) machine.OutPort(static_cast<uint16_t>(base + kModemControl), kDtrAndRts);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = text.find_first_not_of(' ');
  while (start != std::string::npos) {
    const std::size_t end = text.find(' ', start);
    words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(' ', end);
  }
  return words;
}

// Compared a piece at a time, so that checking a large file does not add to the peak memory
// this benchmark is there to measure.
bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  std::array<char, 4096> x{};
  std::array<char, 4096> y{};
  while (true) {
    first.read(x.data(), x.size());
    second.read(y.data(), y.size());
    if (first.gcount() != second.gcount()) return false;
    if (!std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) return false;
    if (first.gcount() == 0 || !first) return !second || second.peek() == EOF;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sim-transfer-bench BYTES RATE [keep-log]\n");
    return 2;
  }
  const long size = std::atol(argv[1]);
  const std::string rate = argv[2];
  const bool keep_log = argc > 3 && std::string_view(argv[3]) == "keep-log";

  // A path such as users have, as the tests' scratch directories are.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelvor-simb Загрузки ß-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path root = pattern;
  const std::filesystem::path send_dir = root / "a";
  const std::filesystem::path receive_dir = root / "b";
  std::filesystem::create_directories(send_dir);
  std::filesystem::create_directories(receive_dir);
  {
    std::ofstream out(send_dir / "DATA.BIN", std::ios::binary);
    uint32_t state = 12345;
    for (long i = 0; i < size; ++i) {
      state = state * 1664525u + 1013904223u;
      out.put(static_cast<char>(state >> 24));
    }
  }

  kelvor::sim::CableOptions cable;
  cable.KeepWireLog = keep_log;
  kelvor::sim::Simulation simulation(cable);
  RaiseLine(simulation.A());
  RaiseLine(simulation.B());
  QuietConsole console_a;
  QuietConsole console_b;
  int status_a = 1;
  int status_b = 1;
  const auto side = [](kelvor::Console& console, const std::string& arguments,
                       const std::filesystem::path& directory, kelvor::Pc& machine, int& status) {
    return [&console, arguments, directory, &machine, &status] {
      kelvor::DosServices dos(console, Split(arguments), directory, [] {});
      kelvor::Program program(dos, machine);
      status = program.Run();
    };
  };
  // The run alone, without the process's start, the file's making and its check.
  const auto run_start = std::chrono::steady_clock::now();
  simulation.Run(
      side(console_a, "/S /B" + rate + " DATA.BIN", send_dir, simulation.A(), status_a),
      side(console_b, "/R /B" + rate + " OUT.BIN", receive_dir, simulation.B(), status_b));
  const std::chrono::duration<double> run_time = std::chrono::steady_clock::now() - run_start;

  const bool intact = SameContents(send_dir / "DATA.BIN", receive_dir / "OUT.BIN");
  std::filesystem::remove_all(root);
  std::printf("virtual_s=%.3f\nrun_s=%.4f\nwire_log_entries=%zu\nintact=%d\n",
              simulation.VirtualSeconds(), run_time.count(), simulation.Log().Entries().size(),
              intact ? 1 : 0);
  return intact && status_a == 0 && status_b == 0 ? 0 : 1;
}
