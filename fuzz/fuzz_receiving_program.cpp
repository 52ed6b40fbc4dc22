// A whole receiving program in simulation, fed from the line whatever the fuzzer's input says the
// peer sends: the program must end (its line goes down after the input), with closing lines that
// agree with its exit status, no exception, and no file outside its directory.
//
// Input: one byte of set-up (bit 0: batch receive), then segments of a pause (in 20 ms steps of
// virtual time), a length and that many bytes to send.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_temporary_directory.h"
#include "platform/console.h"
#include "platform/dos/dos_services.h"
#include "platform/sim/peer_port.h"
#include "platform/sim/sim_program.h"
#include "platform/sim/simulation.h"
#include "platform/sim/soak_checks.h"
#include "session/program.h"

namespace {

constexpr int32_t kRate = 115200;
constexpr std::size_t kLongestInput = 4096;
// Far beyond what the program's own timeouts allow once its line is down.
constexpr uint64_t kVirtualLimit = 30ull * 60 * 1'000'000'000;

class RecordingConsole : public kelvor::Console {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

void PlayPeer(kelvor::sim::PeerPort& peer, std::span<const uint8_t> input) {
  peer.Open(kRate);
  std::size_t at = 1;
  while (at + 2 <= input.size()) {
    peer.Wait(20 * static_cast<int32_t>(input[at]));
    const std::size_t length = input[at + 1];
    at += 2;
    const std::size_t end = std::min(input.size(), at + length);
    peer.Send(input.subspan(at, end - at));
    at = end;
  }
  peer.Wait(200);
  peer.SetDtr(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > kLongestInput) return 0;
  const std::span<const uint8_t> input(data, size);
  const bool batch = (input[0] & 1) != 0;
  const std::filesystem::path& process_directory = kelvor::fuzz::ProcessDirectory().Path();
  const std::filesystem::path directory = process_directory / "run" / "start";
  std::filesystem::create_directories(directory);

  kelvor::sim::SimulationOptions setup;
  setup.TimeLimitNanoseconds = kVirtualLimit;
  kelvor::sim::Simulation simulation({}, setup);
  kelvor::sim::RaiseFirstComLine(simulation.A());
  kelvor::sim::RaiseFirstComLine(simulation.B());
  RecordingConsole console;
  std::optional<int> status;
  bool escaped = false;
  const std::string arguments = batch ? "/R /M /B115200" : "/R /B115200 GOT.BIN";
  try {
    simulation.Run(
        [&] {
          try {
            kelvor::DosServices dos(console, kelvor::sim::SplitDosArguments(arguments), directory,
                                    [] {});
            kelvor::Program program(dos, simulation.A());
            status = program.Run();
          } catch (const kelvor::sim::TimeLimitExceeded&) {
            throw;
          } catch (const std::exception&) {
            escaped = true;
          }
        },
        [&] {
          kelvor::sim::PeerPort peer(simulation.B());
          PlayPeer(peer, input);
        });
  } catch (const kelvor::sim::TimeLimitExceeded&) {
    __builtin_trap();  // the program did not end
  }
  // KELVOR_FUZZ_SHOW=1 shows what the program wrote, for reading a finding.
  if (std::getenv("KELVOR_FUZZ_SHOW") != nullptr) {
    std::fwrite(console.Text().data(), 1, console.Text().size(), stderr);
  }
  Require(!escaped && status.has_value());
  Require(*status == 0 || *status == 1);
  Require(kelvor::sim::CheckClosingLines(console.Text(), *status).empty());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(process_directory)) {
    if (entry.is_directory()) continue;
    const std::string relative = entry.path().lexically_relative(directory).generic_string();
    Require(relative.rfind("..", 0) != 0 && relative.find('/') == std::string::npos);
  }
  std::error_code ignored;
  std::filesystem::remove_all(process_directory / "run", ignored);
  return 0;
}
