// A whole receiving program on an emulated PC, fed from the line whatever the fuzzer's input says
// the peer sends: the program must end (its line goes down after the input), with closing lines
// that agree with its exit status, no exception, and no file outside its directory; no control
// character but the line ends and the status line's carriage return reaches its console or its
// reasons, and no received file holds one in its name or is one of the program's own files.
//
// Input: one byte of set-up (bit 0: batch receive, unless flooding; bit 1: a flooding peer), then
// segments of a pause (in 20 ms steps of virtual time), a length and that many bytes to send. A
// flooding peer sends the rest of the input over and over without a pause, faster than the
// machine (whose critical sections take twice a character's time) can read, and never lets its
// line down: the program's own limits must end the run.
//
// The peer does not answer what it hears, so its bytes are scripted on the line up front and the
// program runs alone on one thread: no hand-over between two machines per wait.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.h"
#include "fuzz_temporary_directory.h"
#include "machine/sim/recording_console.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "machine/dos/dos_services.h"
#include "machine/pc/pc.h"
#include "machine/pc/time_source.h"
#include "machine/sim/flood_line.h"
#include "machine/sim/scripted_line.h"
#include "machine/sim/sim_program.h"
#include "soak/soak_checks.h"
#include "session/program.h"
#include "session/text_routines.h"

namespace {

constexpr uint64_t kMillisecond = 1'000'000;
// One character at 115200 bit/s, 8N1.
constexpr uint64_t kCharacterTime = 10 * 1'000'000'000ull / 115200;
constexpr std::size_t kLongestInput = 4096;
// Far beyond what the program's own timeouts allow once its line is down.
constexpr uint64_t kVirtualLimit = 30ull * 60 * 1'000'000'000;

// Virtual time for the one machine: a sleep jumps to its deadline, and a sleep past the limit
// means the program did not end.
class LimitedClock final : public kelvor::TimeSource {
 public:
  struct Exceeded : std::runtime_error {
    Exceeded() : std::runtime_error("virtual time limit exceeded") {}
  };
  uint64_t Now() override { return now_; }
  void SleepUntil(uint64_t deadline) override {
    if (deadline > kVirtualLimit) throw Exceeded();
    if (deadline > now_) now_ = deadline;
  }

 private:
  uint64_t now_ = 0;
};

// The peer's bytes, at the moments the input gives, then its line going down.
void ScriptPeer(kelvor::sim::ScriptedLine& line, std::span<const uint8_t> input) {
  line.SetInputs({.Cts = true, .Dsr = true, .Ri = false, .Dcd = true}, 0);
  uint64_t at = 0;
  std::size_t next = 1;
  while (next + 2 <= input.size()) {
    at += 20 * kMillisecond * input[next];
    const std::size_t length = input[next + 1];
    next += 2;
    const std::size_t end = std::min(input.size(), next + length);
    for (; next < end; ++next) {
      line.Arrive(input[next], at);
      at += kCharacterTime;
    }
  }
  line.SetInputs({}, at + 200 * kMillisecond);
}

}  // namespace

using kelvor::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > kLongestInput) return 0;
  const std::span<const uint8_t> input(data, size);
  // A flooded batch runs session after session to each one's limits, a minute of real time per
  // input under the fuzzer; the simulation's flooding tests cover the batch, this the single run.
  const bool batch = (input[0] & 1) != 0 && (input[0] & 2) == 0;
  const std::filesystem::path& process_directory = kelvor::fuzz::ProcessDirectory().Path();
  const std::filesystem::path directory = process_directory / "run" / "start";
  std::filesystem::create_directories(directory);

  const bool flood = (input[0] & 2) != 0;
  LimitedClock clock;
  kelvor::PcOptions options;
  if (flood) options.CriticalSectionNanoseconds = 2 * kCharacterTime;
  kelvor::Pc machine(clock, options);
  kelvor::sim::ScriptedLine line;
  kelvor::sim::FloodLine flooding(std::string(input.begin() + 1, input.end()));
  if (flood) {
    machine.AttachLine(1, &flooding);
  } else {
    machine.AttachLine(1, &line);
    ScriptPeer(line, input);
  }
  kelvor::sim::RecordingConsole console;
  std::optional<int> status;
  bool escaped = false;
  const std::string arguments = batch ? "/R /M /B115200" : "/R /B115200 GOT.BIN";
  try {
    kelvor::DosServices dos(console, kelvor::sim::SplitDosArguments(arguments), directory, [] {});
    kelvor::Program program(dos, machine);
    status = program.Run();
  } catch (const LimitedClock::Exceeded&) {
    __builtin_trap();  // the program did not end
  } catch (const std::exception&) {
    escaped = true;
  }
  // KELVOR_FUZZ_SHOW=1 shows what the program wrote, for reading a finding.
  if (std::getenv("KELVOR_FUZZ_SHOW") != nullptr) {
    std::fwrite(console.Text().data(), 1, console.Text().size(), stderr);
    for (const std::string& reason : console.Reasons()) std::fprintf(stderr, "%s\n", reason.c_str());
  }
  Require(!escaped && status.has_value());
  Require(*status == 0 || *status == 1);
  Require(kelvor::soak::CheckClosingLines(console.Text(), *status).empty());
  // What is shown is UTF-8 without a control character, line ends apart.
  std::string screen = console.Text();
  for (char& c : screen) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  Require(kelvor::IsPrintableText(screen));
  for (const std::string& reason : console.Reasons()) Require(kelvor::IsPrintableText(reason));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(process_directory)) {
    if (entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    Require(kelvor::IsPrintableText(name));
    const std::string upper = kelvor::UpperCase(name);
    Require(upper != "KELVOR.DAT" && upper != "KELVOR.CTL" && upper != "KELVOR.LOG");
    // Every file must sit directly in the start directory. A name such as "..LL" is an ordinary
    // file there; only a first component of ".." lies outside it.
    const std::string relative = entry.path().lexically_relative(directory).generic_string();
    Require(relative != ".." && relative.find('/') == std::string::npos);
  }
  std::error_code ignored;
  std::filesystem::remove_all(process_directory / "run", ignored);
  return 0;
}
