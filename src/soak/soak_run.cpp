#include "soak/soak_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "machine/dos/dos_services.h"
#include "machine/sim/flood_line.h"
#include "machine/sim/random.h"
#include "machine/sim/sim_program.h"
#include "machine/sim/simulation.h"
#include "machine/sim/recording_console.h"
#include "machine/sim/scripted_line.h"
#include "platform/console.h"
#include "platform/file_error.h"
#include "platform/forwarding_dos.h"
#include "platform/printable_text.h"
#include "session/program.h"
#include "session/text_routines.h"
#include "soak/soak_checks.h"

namespace kelvor::soak {

// The soak drives whole runs through the simulation's cable, lines and programs.
using namespace kelvor::sim;

namespace {

constexpr char kControlFile[] = "KELVOR.CTL";
constexpr char kLogFile[] = "KELVOR.LOG";
constexpr char kSingleReceiveName[] = "INCOMING.BIN";

// Names with and without an extension, text and binary types, one that the receiver keeps
// unshaped and one with a one-letter extension.
const std::vector<std::string> kNames = {"DATA.BIN", "NOTES.TXT", "MANUAL.DOC",   "README",
                                         "PIC.GIF",  "A.C",       "LONGNAME.ZIP", "Q.SEQ"};

// Standard rates and how often each is drawn: the slow ones cost many events per byte of data.
const std::vector<std::pair<int32_t, int>> kRates = {
    {300, 2},    {1200, 5},   {2400, 12}, {4800, 12},  {9600, 20},
    {19200, 17}, {38400, 14}, {57600, 9}, {115200, 9},
};

int Below(Random& random, int limit) {
  return static_cast<int>(random.Next() % limit);
}
bool Chance(Random& random, double p) {
  return random.Unit() < p;
}

// Sizes from 0 to about 20 KB, most of them small, some on a block boundary.
int DrawSize(Random& random, int chunk) {
  const double pick = random.Unit();
  if (pick < 0.10) return Below(random, 11);
  if (pick < 0.20) return chunk * (1 + Below(random, 4)) + Below(random, 3) - 1;
  if (pick < 0.55) return Below(random, 600);
  if (pick < 0.85) return Below(random, 5000);
  return Below(random, 20481);
}

std::string DrawData(Random& random, int size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  const int kind = Below(random, 4);
  for (char& c : data) {
    switch (kind) {
      case 0:  // mostly zeros, the checksums' weakest case
        c = static_cast<char>(Chance(random, 0.05) ? random.Byte() : 0);
        break;
      case 1:  // text
        c = static_cast<char>(32 + Below(random, 95));
        break;
      default:
        c = static_cast<char>(random.Byte());
    }
  }
  return data;
}

// A name a hostile caller may announce: one of the program's own files in any letter case, with
// or without a way out of the directory, or a name holding a terminal's escape sequences, DEL
// or the C1 controls of UTF-8, or any bytes around a control. (A lone byte 80h to 9Fh is a
// letter of a DOS name, and taken.)
std::string DrawHostileName(Random& random) {
  static const std::vector<std::string> kOwn = {"KELVOR.DAT", "KELVOR.CTL", "KELVOR.LOG",
                                                "DSZ.LOG"};
  static const std::vector<std::string> kEscapes = {
      "\x1b]0;OWNED\x07.T", "\x1b[2J.TXT", "\xc2\x9b" "2J.TXT", "A\x7f.TXT", "\x1b[31m.RED",
      "X\xc2\x85.TXT",      "\x1b" "c.TXT",  "\xc2\x90" "q.TXT", "\xe2\x80\xae" "TXT.EXE"};
  static const std::vector<std::string> kWays = {"", "..\\", "C:\\", "\\UP\\", "D:"};
  std::string name;
  const int kind = Below(random, 3);
  if (kind == 0) {
    name = kWays[static_cast<std::size_t>(Below(random, static_cast<int>(kWays.size())))];
    for (char c : kOwn[static_cast<std::size_t>(Below(random, static_cast<int>(kOwn.size())))]) {
      name += Chance(random, 0.5) && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  } else if (kind == 1) {
    name = kEscapes[static_cast<std::size_t>(Below(random, static_cast<int>(kEscapes.size())))];
  } else {
    // Up to eight bytes, one of them a control, then an extension: any byte but the header's
    // own end (CR) and NUL, which no name can hold. A C1 control is one only in a UTF-8 name,
    // so the bytes around one are ASCII.
    const int length = 1 + Below(random, 8);
    const int control = Below(random, length);
    const int pick = Below(random, 3);
    for (int i = 0; i < length; ++i) {
      uint8_t byte = random.Byte();
      if (pick == 2) byte &= 0x7F;
      if (i == control) {
        byte = pick == 0 ? static_cast<uint8_t>(1 + Below(random, 31))
               : pick == 1 ? static_cast<uint8_t>(0x7F)
                           : static_cast<uint8_t>(0x80 + Below(random, 32));
        if (pick == 2) name += '\xc2';
      }
      // Nor a separator or a dot, which would let the name's shaping cut the control away, nor
      // an EOT first, which after the tabs is the end-of-batch marker and no name at all.
      if (byte == '\r' || byte == 0 || (i == 0 && byte == 0x04)) byte = 0x1B;
      if (byte == '\\' || byte == '/' || byte == ':' || byte == '.' || byte == ',') byte = 'X';
      name += static_cast<char>(byte);
    }
    name += ".BIN";
  }
  return name + (Chance(random, 0.5) ? ",s" : ",p");
}

// A fault rate up to about one in a thousand, spread over orders of magnitude; often none.
double DrawRate(Random& random) {
  if (Chance(random, 0.4)) return 0;
  return std::pow(10.0, -3.0 - 2.0 * random.Unit());
}

// A rough length of the clean run, for placing a carrier cut and bounding the run.
double NominalSeconds(const SoakPlan& plan) {
  const int chunk = plan.BlockSize - 7;
  double seconds = 5;
  for (const SoakFile& file : plan.Files) {
    const double blocks = static_cast<double>(file.Data.size()) / chunk + 3;
    const double bytes = static_cast<double>(file.Data.size()) + blocks * 30;
    seconds += bytes * 10 / plan.BaudRate + blocks * 0.2 + 25 + (plan.Batch ? 9 : 0);
  }
  return seconds;
}

struct CreatedFile {
  std::string Name;
  std::filesystem::path HostPath;
  // Made to replace a file of that name (/V), which stays as it was unless this one completes.
  bool Replacing = false;
  bool Complete = false;
  int64_t BytesWritten = 0;
  // When the program last closed it, in virtual seconds.
  double ClosedAtSeconds = 0;
  bool Closed = false;
};

// The DOS services of the receiving program, which note every data file it creates and whether
// the transfer into it had completed when the program closed it. The host's faults are the file
// services' own fault points: nothing here changes what the program meets.
class ObservingDos : public ForwardingDos {
 public:
  ObservingDos(DosServices& services, const Pc& machine)
      : ForwardingDos(services), services_(services), machine_(machine) {}
  void Watch(const Program* program) { program_ = program; }
  const std::vector<CreatedFile>& Created() const { return created_; }

  std::unique_ptr<DosFile> CreateForWriting(std::string_view name) override {
    return Observe(services_.CreateForWriting(name), name, false);
  }
  std::unique_ptr<DosFile> CreateReplacement(std::string_view name) override {
    return Observe(services_.CreateReplacement(name), name, true);
  }

 private:
  std::unique_ptr<DosFile> Observe(std::unique_ptr<DosFile> file, std::string_view name,
                                   bool replacing) {
    if (!file) return file;
    created_.push_back({std::string(name), services_.HostPath(name).value_or(""), replacing});
    return std::make_unique<ObservedFile>(std::move(file), *this, created_.size() - 1);
  }

  class ObservedFile : public DosFile {
   public:
    ObservedFile(std::unique_ptr<DosFile> file, ObservingDos& owner, std::size_t index)
        : file_(std::move(file)), owner_(owner), index_(index) {}
    int32_t Read(uint8_t* buffer, int32_t count) override { return file_->Read(buffer, count); }
    void Write(const uint8_t* buffer, int32_t count) override {
      try {
        file_->Write(buffer, count);
      } catch (const FileError&) {
        // A write that failed may still have put part of its bytes on the disk.
        owner_.created_[index_].BytesWritten = file_->Size();
        throw;
      }
      owner_.created_[index_].BytesWritten += count;
    }
    int32_t Size() override { return file_->Size(); }
    void Close() override {
      Note();
      file_->Close();
    }
    void Commit() override {
      Note();
      file_->Commit();
    }

   private:
    void Note() {
      if (owner_.program_ != nullptr) {
        owner_.created_[index_].Complete = owner_.program_->Transfer().TransferComplete;
        owner_.created_[index_].ClosedAtSeconds = static_cast<double>(owner_.machine_.Now()) / 1e9;
      }
      owner_.created_[index_].Closed = true;
    }

    std::unique_ptr<DosFile> file_;
    ObservingDos& owner_;
    std::size_t index_;
  };

  DosServices& services_;
  const Pc& machine_;
  const Program* program_ = nullptr;
  std::vector<CreatedFile> created_;
};

struct SideRun {
  std::filesystem::path Directory;
  std::string Arguments;
  RecordingConsole Console;
  std::vector<CreatedFile> Created;
  std::optional<int> Status;
  std::string Escaped;  // what an exception that left the program said
  bool Hung = false;
  // While the program runs, the files it has created so far (its DOS services' own record).
  const std::vector<CreatedFile>* CreatedSoFar = nullptr;
  std::string DszLog;          // the DSZLOG file's host path, or empty for none
  double EndedAtSeconds = 0;  // when the program returned, in virtual seconds
  // The files that were there before the run (a /V run's), with their content.
  std::map<std::filesystem::path, std::string> PreExisting;
  // The host fault this side's host has, and whether it met the program.
  HostFault Fault = HostFault::None;
  int64_t DiskRoomBytes = 0;
  int CreateError = 0;
  bool FaultFired = false;
  int32_t ShortWriteBytes = 0;
  std::vector<ConsoleStall> ConsoleStalls;
  bool Paced = true;  // what the program is told of its line
};

std::function<void()> ProgramOn(SideRun& side, Pc& machine, bool fossil) {
  return [&side, &machine, fossil] {
    try {
      DosServices services(side.Console, SplitDosArguments(side.Arguments), side.Directory, [] {});
      services.CutWritesShort(static_cast<std::size_t>(side.ShortWriteBytes));
      if (side.Fault == HostFault::DiskFull) services.FillDiskAfter(side.DiskRoomBytes);
      if (side.Fault == HostFault::CreateFails) services.FailCreates(side.CreateError);
      side.Console.StallDuring(side.ConsoleStalls, [&machine] { return machine.Now(); });
      ObservingDos dos(services, machine);
      RunEnvironment environment;
      environment.UseFossil = fossil;
      environment.DszLog = side.DszLog;
      environment.PacedPorts.fill(side.Paced);
      Program program(dos, machine, environment);
      dos.Watch(&program);
      side.CreatedSoFar = &dos.Created();
      side.Status = program.Run();
      // As the host's console at the end of a run: a bounded wait for a console that has not
      // taken all its text yet.
      side.Console.Finish([&machine] { machine.Wait(1); });
      side.CreatedSoFar = nullptr;
      side.EndedAtSeconds = static_cast<double>(machine.Now()) / 1e9;
      side.Created = dos.Created();
      side.FaultFired = services.FaultMet();
    } catch (const TimeLimitExceeded&) {
      side.CreatedSoFar = nullptr;
      side.Hung = true;
      throw;
    } catch (const std::exception& error) {
      side.CreatedSoFar = nullptr;
      side.Escaped = error.what();
    }
  };
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ControlFile(const SoakPlan& plan, bool sending) {
  std::string text = "PORT 1\r\nBAUD " + std::to_string(plan.BaudRate) + "\r\nTIME 30\r\n";
  if (sending) {
    for (const SoakFile& file : plan.Files) text += "SEND " + file.Name + "\r\n";
  } else if (!plan.Batch) {
    text += std::string("GET ") + kSingleReceiveName + "\r\n";
  }
  return text;
}

std::string Arguments(const SoakPlan& plan, bool sending) {
  std::string arguments = plan.Opus ? "/O" : (sending ? "/S" : "/R");
  if (plan.Batch) arguments += " /M";
  if (sending == plan.SenderIsA ? plan.TurboA : plan.TurboB) arguments += " /T";
  if (!plan.Opus) arguments += " /B" + std::to_string(plan.BaudRate);
  if (sending) {
    arguments += " /Z" + std::to_string(plan.BlockSize);
    if (!plan.Opus) {
      for (const SoakFile& file : plan.Files) arguments += " " + file.Name;
    }
  } else {
    if (plan.Replace) arguments += " /V";
    if (!plan.Opus && !plan.Batch) arguments += std::string(" ") + kSingleReceiveName;
  }
  return arguments;
}

std::size_t FaultsTowards(const WireLog& log, Direction direction) {
  return static_cast<std::size_t>(
      std::count_if(log.Entries().begin(), log.Entries().end(), [direction](const WireEntry& e) {
        return e.Dir == direction && e.Fault != WireFault::None;
      }));
}

// The longest a run may take: the clean transfer thrice over, and for each fault the line
// suffered the longest resynchronisation the protocol's timeouts allow (a block's tries, its
// first-byte wait and an unanswered exchange, about four minutes), and once more at the end, when
// one side is left waiting for a peer that gave up.
double BoundSeconds(const SoakPlan& plan, std::size_t faults) {
  const double latency = static_cast<double>(plan.Cable.LatencyNanoseconds) / 1e9;
  double blocks = 0;
  for (const SoakFile& file : plan.Files) {
    blocks += static_cast<double>(file.Data.size()) / (plan.BlockSize - 7) + 3;
  }
  double silent = 0;
  for (const LineSilence& silence : plan.Cable.Silences) {
    silent += static_cast<double>(silence.UntilNanoseconds - silence.FromNanoseconds) / 1e9;
  }
  return 3 * NominalSeconds(plan) + blocks * 8 * latency + 240 * (static_cast<double>(faults) + 1) +
         120 * static_cast<double>(plan.Files.size()) + 2 * silent;
}

// Whether a fault hit a batch header or an end-of-batch marker on its way to the receiver: from
// its three tabs to its carriage return or EOT (at most a name's length later). Neither record
// has a check or a retry, so the run cannot get past such a hit, whatever follows.
bool FaultHitBatchRecord(const WireLog& log, Direction to_receiver) {
  constexpr uint8_t kTab = 9;
  constexpr uint8_t kReturn = 13;
  constexpr uint8_t kEndOfTransmission = 4;
  constexpr int kLongestRecord = 3 + 40 + 3;
  int tabs = 0;
  int left = 0;      // bytes of the record still to come after its tabs
  bool hit = false;  // a fault among the tabs seen so far
  for (const WireEntry& entry : log.Entries()) {
    if (entry.Dir != to_receiver) continue;
    const bool faulted = entry.Fault != WireFault::None;
    if (entry.Fault == WireFault::Inserted) {
      if (tabs > 0 || left > 0) return true;
      continue;
    }
    if (left > 0) {
      if (faulted) return true;
      --left;
      if (entry.Sent == kReturn || entry.Sent == kEndOfTransmission) left = 0;
      continue;
    }
    if (entry.Sent == kTab) {
      hit = (tabs == 0 ? false : hit) || faulted;
      if (++tabs == 3) {
        if (hit) return true;
        left = kLongestRecord;
        tabs = 0;
      }
    } else {
      tabs = 0;
    }
  }
  return false;
}

std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) {
      files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The directories of one run, removed again however the run ends.
class RunDirectories {
 public:
  RunDirectories(const std::filesystem::path& work_root, uint64_t seed, const char* kind = "")
      : root_(work_root / ("seed-" + std::to_string(seed) + kind)) {
    std::filesystem::remove_all(root_);
    // Two levels of room above the programs' directories, so that a name that climbed out of
    // one would land where the check below finds it.
    std::filesystem::create_directories(Nest() / "a");
    std::filesystem::create_directories(Nest() / "b");
  }
  ~RunDirectories() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RunDirectories(const RunDirectories&) = delete;
  RunDirectories& operator=(const RunDirectories&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Nest() const { return root_ / "up1" / "up2"; }

 private:
  std::filesystem::path root_;
};

using Broken = std::vector<std::pair<std::string, std::string>>;

// The program of `side` alone on machine A of `setup`, whose COM1 is `line`, for at most an hour
// of virtual time. Returns the virtual seconds it took; `hang` says why when it never ended.
double RunOnLine(SideRun& side, Line& line, SimulationOptions setup, bool fossil,
                 std::string& hang) {
  setup.TimeLimitNanoseconds = 3600ull * 1'000'000'000;
  CableOptions unused;
  unused.KeepWireLog = false;
  Simulation simulation(unused, setup);
  simulation.A().AttachLine(1, &line);
  RaiseFirstComLine(simulation.A());
  try {
    simulation.Run(ProgramOn(side, simulation.A(), fossil));
  } catch (const TimeLimitExceeded& error) {
    hang = error.what();
  }
  return simulation.VirtualSeconds();
}

// One program of the plan, the side a hostile peer faces, alone on a machine whose COM1 is
// `line` and whose critical sections cost `critical_section` ns. Returns the virtual seconds it
// took; `hang` says why when it never ended.
double RunAlone(const SoakPlan& plan, const std::filesystem::path& directory, Line& line,
                uint64_t critical_section, SideRun& side, std::string& hang) {
  const bool sending = plan.HostileFacesSender;
  std::filesystem::create_directories(directory);
  side.Directory = directory;
  if (sending) {
    for (const SoakFile& file : plan.Files) WriteFile(directory / file.Name, file.Data);
  }
  if (plan.Opus) WriteFile(directory / kControlFile, ControlFile(plan, sending));
  side.Arguments = Arguments(plan, sending);
  const bool fossil = sending == plan.SenderIsA ? plan.FossilA : plan.FossilB;
  SimulationOptions setup;
  if (fossil) setup.MachineA.Fossil = FossilDriverOptions{};
  setup.MachineA.CriticalSectionNanoseconds = critical_section;
  return RunOnLine(side, line, setup, fossil, hang);
}

// A flooding or garbage peer: the program ends by itself, no later than against a silent peer
// (a flood, with the machine slower than the line) or within a few times that (garbage, whose
// late wrong replies may stretch each try), reports no file complete, and writes only where it
// runs.
void RunAgainstHostilePeer(const SoakPlan& plan, const std::filesystem::path& work_root,
                           Broken& broken) {
  const bool flood = plan.Hostile == HostilePeer::Flood;
  const std::string kind = flood ? "flood" : "garbage";
  RunDirectories directories(work_root, plan.Seed, "-hostile");
  // Twice a character's time per critical section: a machine that the line outruns.
  const uint64_t critical_section =
      flood ? static_cast<uint64_t>(2 * 10 * 1e9 / static_cast<double>(plan.BaudRate)) : 0;

  SilentLine silent;
  SideRun quiet;
  std::string hang;
  const double quiet_seconds =
      RunAlone(plan, directories.Nest() / "quiet", silent, critical_section, quiet, hang);
  if (!hang.empty()) broken.emplace_back(kind + " hang", "against a silent peer: " + hang);

  FloodLine flooding(plan.Cable.Seed);
  GarbageLine garbage(plan.Cable.Seed);
  SideRun side;
  hang.clear();
  const double seconds =
      RunAlone(plan, directories.Nest() / "hostile", flood ? static_cast<Line&>(flooding) : garbage,
               critical_section, side, hang);
  if (!hang.empty()) broken.emplace_back(kind + " hang", hang);
  const double bound = flood ? 1.2 * quiet_seconds + 1 : 3 * quiet_seconds + 60;
  if (seconds > bound) {
    broken.emplace_back(kind + " overran", "ended after " + std::to_string(seconds) +
                                               " s of virtual time, a silent peer's run after " +
                                               std::to_string(quiet_seconds) + " s");
  }
  if (!side.Escaped.empty()) broken.emplace_back(kind + " exception", side.Escaped);
  if (side.Status) {
    if (*side.Status == 2) broken.emplace_back(kind + " file error", "status 2");
    if (const std::string wrong = CheckClosingLines(side.Console.Text(), *side.Status);
        !wrong.empty()) {
      broken.emplace_back(kind + " closing lines", wrong);
    }
    // Only noise that happens to hold an end-of-batch marker may end a run with success.
    if (*side.Status == 0 &&
        side.Console.Text().find("End of transmission.") == std::string::npos) {
      broken.emplace_back(kind + " exit status", "status 0 against a peer that is no Kelvor");
    }
  }
  for (const CreatedFile& created : side.Created) {
    if (created.Complete) {
      broken.emplace_back(kind + " complete file", created.Name + " reported complete");
    }
  }
  for (const std::string& file : FilesUnder(directories.Root())) {
    if (file.rfind("up1/up2/quiet/", 0) != 0 && file.rfind("up1/up2/hostile/", 0) != 0) {
      broken.emplace_back(kind + " outside", file + " was created outside the program's directory");
    }
  }
}

// A caller that announces a name meant to harm: one of the program's own files (which would
// steer its next run or rewrite its records), or a name full of a terminal's escape sequences.
// The receiver refuses it and ends, shows it only escaped, creates nothing, and leaves the files
// that were there as they were.
void RunAgainstHostileNames(const SoakPlan& plan, const std::filesystem::path& work_root,
                            Broken& broken) {
  RunDirectories directories(work_root, plan.Seed, "-names");
  const std::filesystem::path directory = directories.Nest() / "upload";
  std::filesystem::create_directories(directory);
  const std::map<std::string, std::string> before = {
      {"KELVOR.LOG", "Got EARLIER.ZIP 100\r\n"},
      {"dsz.log", "R 100 2400 bps 80 cps 0 errors 0 255 /old/FILE -1\r\n"},
      {"Kelvor.Ctl", "PORT 1\r\n"},
  };
  for (const auto& [name, content] : before) WriteFile(directory / name, content);

  ScriptedLine line;
  line.SetInputs({.Cts = true, .Dsr = true, .Ri = false, .Dcd = true}, 0);
  const uint64_t character = 10 * 1'000'000'000ull / static_cast<uint64_t>(plan.BaudRate);
  line.Arrive("\t\t\t" + plan.HostileName + "\r", Milliseconds(100), character);
  line.SetInputs({}, Milliseconds(90'000));

  SideRun side;
  side.Directory = directory;
  side.Arguments = std::string("/R /M") + (plan.Seed % 2 == 0 ? " /V" : "") + " /B" +
                   std::to_string(plan.BaudRate);
  side.DszLog = (directory / "dsz.log").string();
  std::string hang;
  RunOnLine(side, line, SimulationOptions{}, false, hang);
  if (!hang.empty()) broken.emplace_back("names hang", hang);
  if (!side.Escaped.empty()) broken.emplace_back("names exception", side.Escaped);
  if (side.Status != 1) {
    broken.emplace_back("names exit status", "status " + (side.Status ? std::to_string(*side.Status)
                                                                      : std::string("none")));
  }
  if (side.Console.Text().find("Unable to Create File.") == std::string::npos) {
    broken.emplace_back("names not refused", "the announced name was not refused");
  }
  std::string shown = side.Console.Text();
  for (const std::string& reason : side.Console.Reasons()) shown += reason + "\n";
  // Line ends are the console's own; each becomes a blank, so that no line's end joins with the
  // next line's start into a letter.
  std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (!IsPrintableText(shown)) {
    broken.emplace_back("names control character",
                        "a control character reached the console or the reasons");
  }
  for (const CreatedFile& created : side.Created) {
    broken.emplace_back("names created", created.Name + " was created");
  }
  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    after[entry.path().filename().string()] = ReadFile(entry.path()).value_or("<unreadable>");
  }
  if (after != before) {
    broken.emplace_back("names files changed", "the upload directory's files changed");
  }
}

// The same transfer with the line silent for longer than every timeout: every invariant of a
// transfer still holds.
void RunThroughSilence(const SoakPlan& plan, const std::filesystem::path& work_root,
                       Broken& broken) {
  SoakPlan again = plan;
  again.Hostile = HostilePeer::None;
  const auto from = static_cast<uint64_t>(plan.SilenceAtSeconds * 1e9);
  again.Cable.Silences.push_back({from, from + static_cast<uint64_t>(plan.SilenceSeconds * 1e9)});
  RunDirectories directories(work_root, plan.Seed, "-silence");
  const SoakResult result = RunSoakPlan(again, directories.Root(), false);
  for (const auto& [cause, detail] : result.Broken) {
    broken.emplace_back("silence " + cause, detail);
  }
}

// The same transfer with the line's random faults stopping at a drawn moment: from then on the
// two programs must bring it to success, every file complete and both statuses 0, within what a
// clean run may take. A protocol that lost step with its peer under the faults and never finds it
// again, or gives up what it could still finish, breaks this.
// True when the run was judged (the faults left both programs running and no batch record hit).
bool RunUntilFaultsStop(const SoakPlan& plan, const std::filesystem::path& work_root,
                        Broken& broken) {
  SoakPlan again = plan;
  again.Hostile = HostilePeer::None;
  again.FaultsStopAtSeconds = -1;
  again.Cable.RandomFaultsUntilNanoseconds = static_cast<uint64_t>(plan.FaultsStopAtSeconds * 1e9);
  RunDirectories directories(work_root, plan.Seed, "-liveness");
  const SoakResult result = RunSoakPlan(again, directories.Root(), false);
  for (const auto& [cause, detail] : result.Broken) {
    broken.emplace_back("liveness " + cause, detail);
  }
  // A program that the faults ended, a file they made fail and a batch record they hit are
  // judged by the run's invariants alone; what follows them must succeed.
  const double stop = plan.FaultsStopAtSeconds;
  const auto ended_by = [stop](const std::optional<int>& status, double ended_at) {
    return status.has_value() && ended_at <= stop;
  };
  if (ended_by(result.SenderStatus, result.SenderEndedSeconds) ||
      ended_by(result.ReceiverStatus, result.ReceiverEndedSeconds) || result.FaultHitBatchRecord) {
    return false;
  }
  bool failed_under_faults = false;
  bool failed_after = false;
  for (const SoakResult::ClosedFile& file : result.ReceiverClosed) {
    if (!file.Complete) (file.AtSeconds <= stop ? failed_under_faults : failed_after) = true;
  }
  const double bound = stop + BoundSeconds(again, 0);
  const bool succeeded = failed_under_faults
                             ? !failed_after
                             : result.FilesCompleted == result.FilesOffered &&
                                   result.SenderStatus == 0 && result.ReceiverStatus == 0;
  if (!succeeded || result.VirtualSeconds > bound) {
    broken.emplace_back(
        "liveness", "with the faults stopping at " + std::to_string(plan.FaultsStopAtSeconds) +
                        " s: " + std::to_string(result.FilesCompleted) + " of " +
                        std::to_string(result.FilesOffered) + " files complete, statuses " +
                        (result.SenderStatus ? std::to_string(*result.SenderStatus) : "none") +
                        "/" +
                        (result.ReceiverStatus ? std::to_string(*result.ReceiverStatus) : "none") +
                        ", ended after " + std::to_string(result.VirtualSeconds) +
                        " s of virtual time (bound " + std::to_string(bound) + " s)");
  }
  return true;
}

}  // namespace

SoakPlan DrawSoakPlan(uint64_t seed) {
  Random random(seed * 0x2545F4914F6CDD1Du + 0x9E3779B97F4A7C15u);
  SoakPlan plan;
  plan.Seed = seed;
  plan.Batch = Chance(random, 0.6);
  plan.Opus = Chance(random, 0.3);
  plan.SenderIsA = Chance(random, 0.5);
  plan.BlockSize = 40 + Below(random, 216);
  int weight = 0;
  for (const auto& [rate, w] : kRates) weight += w;
  int pick = Below(random, weight);
  for (const auto& [rate, w] : kRates) {
    if (pick < w) {
      plan.BaudRate = rate;
      break;
    }
    pick -= w;
  }
  const int count = plan.Batch ? 1 + Below(random, 3) : 1;
  std::vector<std::string> names = kNames;
  for (int i = 0; i < count; ++i) {
    const auto at = names.begin() + Below(random, static_cast<int>(names.size()));
    const int size = DrawSize(random, plan.BlockSize - 7);
    plan.Files.push_back({*at, DrawData(random, size)});
    names.erase(at);
  }
  plan.FossilA = Chance(random, 0.3);
  plan.FossilB = Chance(random, 0.3);
  plan.Cable.Seed = random.Next();
  plan.Cable.CorruptRate = DrawRate(random);
  plan.Cable.DropRate = DrawRate(random);
  plan.Cable.InsertRate = DrawRate(random);
  if (Chance(random, 0.5)) plan.Cable.LatencyNanoseconds = Milliseconds(Below(random, 201));
  if (Chance(random, 0.2)) {
    const double at = random.Unit() * NominalSeconds(plan);
    CarrierCut cut{.FromNanoseconds = static_cast<uint64_t>(at * 1e9)};
    const int seen = Below(random, 3);
    cut.SeenByA = seen != 2;
    cut.SeenByB = seen != 1;
    plan.Cable.CarrierCuts.push_back(cut);
  }
  // Drawn from a stream of its own, so that every draw above, and so the transfer itself, is
  // what the seed gave before hostile peers joined the mix.
  Random hostile(seed * 0x9E3779B97F4A7C15u + 0xD1B54A32D192ED03u);
  const double kind = hostile.Unit();
  if (kind < 0.05) {
    plan.Hostile = HostilePeer::Flood;
  } else if (kind < 0.10) {
    plan.Hostile = HostilePeer::Garbage;
  } else if (kind < 0.15) {
    plan.Hostile = HostilePeer::Silence;
  } else if (kind < 0.20) {
    plan.Hostile = HostilePeer::Names;
  }
  plan.HostileFacesSender = Chance(hostile, 0.5);
  plan.SilenceAtSeconds = hostile.Unit() * NominalSeconds(plan);
  plan.SilenceSeconds = 61 + 29 * hostile.Unit();
  plan.HostileName = DrawHostileName(hostile);
  // Drawn apart from the rest, so that turbo leaves every other draw of a seed as it was.
  Random turbo(seed ^ 0x7475726230u);
  plan.TurboA = Chance(turbo, 0.5);
  plan.TurboB = Chance(turbo, 0.5);
  // Drawn apart too. A run whose carrier is cut cannot end in success, and a hostile peer's seed
  // already makes a second run.
  Random liveness(seed ^ 0x6C6976656E657373u);
  const bool faulty =
      plan.Cable.CorruptRate > 0 || plan.Cable.DropRate > 0 || plan.Cable.InsertRate > 0;
  if (faulty && plan.Cable.CarrierCuts.empty() && plan.Hostile == HostilePeer::None &&
      Chance(liveness, 0.5)) {
    plan.FaultsStopAtSeconds = liveness.Unit() * NominalSeconds(plan);
  }
  // Drawn apart as well; Opus mode takes its settings from the control file, which has no /V.
  Random replace(seed ^ 0x7265706C616365u);
  plan.Replace = !plan.Opus && Chance(replace, 0.25);
  // Drawn apart too: a batch whose first two names differ only in case, as two files of a Linux
  // directory may. Both are announced as one DOS name, and the receiver never replaces the file
  // it already received under it: the batch ends there. So not where it must end in success.
  Random folding(seed ^ 0x666F6C64696E67u);
  if (plan.Batch && plan.Files.size() >= 2 && plan.FaultsStopAtSeconds < 0 &&
      plan.Hostile == HostilePeer::None && Chance(folding, 0.1)) {
    std::string lower = plan.Files[0].Name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    plan.Files[1].Name = lower;
  }
  // Drawn apart too: line errors as a UART reports them (framing, parity, a break in place of a
  // byte) at drawn moments, either way. Not where the faults must stop for a liveness run: these
  // are not random faults, and nothing stops them.
  Random errors(seed ^ 0x6C696E6565727273u);
  if (plan.FaultsStopAtSeconds < 0 && Chance(errors, 0.15)) {
    const int count = 1 + Below(errors, 4);
    for (int i = 0; i < count; ++i) {
      sim::ScriptedFault fault;
      fault.Dir = Chance(errors, 0.5) ? Direction::AToB : Direction::BToA;
      fault.AtNanoseconds = static_cast<uint64_t>(errors.Unit() * NominalSeconds(plan) * 1e9);
      const int kind = Below(errors, 3);
      fault.Kind = kind == 0   ? sim::FaultKind::FramingError
                   : kind == 1 ? sim::FaultKind::ParityError
                               : sim::FaultKind::Break;
      plan.Cable.Faults.push_back(fault);
    }
  }
  // Drawn apart too. A host fault fails the receive by design, so it is not drawn where a run
  // must end in success (the liveness run) or a second run is made anyway.
  Random host(seed ^ 0x686F73746661756Cu);
  if (plan.FaultsStopAtSeconds < 0 && plan.Hostile == HostilePeer::None && Chance(host, 0.1)) {
    plan.ReceiverHostFault = Chance(host, 0.5) ? HostFault::DiskFull : HostFault::CreateFails;
    int64_t total = 0;
    for (const SoakFile& file : plan.Files) total += static_cast<int64_t>(file.Data.size());
    plan.DiskRoomBytes = static_cast<int64_t>(host.Unit() * static_cast<double>(total));
    static constexpr int kCreateErrors[] = {ENOSPC, EACCES, EROFS};
    plan.CreateError = kCreateErrors[Below(host, 3)];
  }
  // Drawn apart too: a stalled console holds nothing of the run, so it may meet every run. Each
  // stall ends within the end of a run's wait for its console, and stalls that overlap or touch
  // are moved apart (by a gap in which the console takes what waits), so that no stretch the
  // console takes nothing in outlasts that wait and the console ends whole.
  Random stalls(seed ^ 0x7374616C6C73u);
  if (Chance(stalls, 0.25)) {
    const int count = 1 + Below(stalls, 4);
    for (int i = 0; i < count; ++i) {
      const auto from = static_cast<uint64_t>(stalls.Unit() * NominalSeconds(plan) * 1e9);
      const auto length = static_cast<uint64_t>(
          (0.05 + stalls.Unit() * 0.9 * RecordingConsole::kEndWaitMilliseconds / 1000.0) * 1e9);
      plan.ConsoleStalls.push_back({from, from + length});
    }
    std::sort(plan.ConsoleStalls.begin(), plan.ConsoleStalls.end(),
              [](const ConsoleStall& a, const ConsoleStall& b) {
                return a.FromNanoseconds < b.FromNanoseconds;
              });
    static constexpr uint64_t kTakingGapNanoseconds = 5'000'000;
    for (std::size_t i = 1; i < plan.ConsoleStalls.size(); ++i) {
      ConsoleStall& stall = plan.ConsoleStalls[i];
      const uint64_t earliest = plan.ConsoleStalls[i - 1].UntilNanoseconds + kTakingGapNanoseconds;
      if (stall.FromNanoseconds < earliest) {
        stall.UntilNanoseconds += earliest - stall.FromNanoseconds;
        stall.FromNanoseconds = earliest;
      }
    }
  }
  // Drawn apart too: short writes fail nothing and leave the wire as it was, so they may meet
  // every run.
  Random short_writes(seed ^ 0x73686F7274777269u);
  if (Chance(short_writes, 0.25)) plan.ShortWriteBytes = 1 + Below(short_writes, 64);
  // Drawn apart as well: a line without a pace leaves a standard run's wire as it was.
  Random unpaced(seed ^ 0x756E7061636564u);
  plan.Unpaced = Chance(unpaced, 0.25);
  if (plan.Unpaced && Chance(unpaced, 0.5)) {
    plan.Cable.BurstNanoseconds = 500'000 * (1 + Below(unpaced, 8));
  }
  return plan;
}

std::string DescribeSoakPlan(const SoakPlan& plan) {
  std::ostringstream out;
  out << "seed " << plan.Seed << ": " << (plan.Batch ? "batch" : "single")
      << (plan.Opus ? ", Opus mode" : "") << ", sender " << (plan.SenderIsA ? "A" : "B")
      << ", block size " << plan.BlockSize << ", " << plan.BaudRate << " bit/s, A "
      << (plan.FossilA ? "FOSSIL" : "UART") << (plan.TurboA ? " turbo" : "") << ", B "
      << (plan.FossilB ? "FOSSIL" : "UART") << (plan.TurboB ? " turbo" : "")
      << (plan.ReceiverHostFault == HostFault::DiskFull
              ? ", the receiver's disk full after " + std::to_string(plan.DiskRoomBytes) +
                    " bytes"
          : plan.ReceiverHostFault == HostFault::CreateFails
              ? std::string(", the receiver cannot create files (") +
                    std::strerror(plan.CreateError) + ")"
              : "")
      << (plan.ShortWriteBytes > 0
              ? ", writes cut to " + std::to_string(plan.ShortWriteBytes) + " bytes"
              : "")
      << (plan.ConsoleStalls.empty()
              ? ""
              : ", consoles stalled " + std::to_string(plan.ConsoleStalls.size()) + " times")
      << "\n  files:";
  for (const SoakFile& file : plan.Files)
    out << " " << file.Name << " (" << file.Data.size() << ")";
  out << "\n  cable: seed " << plan.Cable.Seed << ", corrupt " << plan.Cable.CorruptRate
      << ", drop " << plan.Cable.DropRate << ", insert " << plan.Cable.InsertRate << ", latency "
      << plan.Cable.LatencyNanoseconds / 1'000'000 << " ms"
      << (plan.Unpaced ? ", no pace" : "")
      << (plan.Cable.BurstNanoseconds > 0
              ? ", in bursts of " + std::to_string(plan.Cable.BurstNanoseconds / 1000) + " us"
              : "");
  for (const CarrierCut& cut : plan.Cable.CarrierCuts) {
    out << ", carrier cut at " << static_cast<double>(cut.FromNanoseconds) / 1e9 << " s seen by "
        << (cut.SeenByA && cut.SeenByB ? "both"
            : cut.SeenByA              ? "A"
                                       : "B");
  }
  for (const ScriptedFault& fault : plan.Cable.Faults) {
    out << ", "
        << (fault.Kind == FaultKind::FramingError  ? "framing error"
            : fault.Kind == FaultKind::ParityError ? "parity error"
                                                   : "break")
        << (fault.Dir == Direction::AToB ? " A to B" : " B to A") << " at "
        << static_cast<double>(fault.AtNanoseconds.value_or(0)) / 1e9 << " s";
  }
  const char* facing = plan.HostileFacesSender ? "the sender" : "the receiver";
  switch (plan.Hostile) {
    case HostilePeer::None:
      break;
    case HostilePeer::Flood:
      out << "\n  and a flooding peer facing " << facing;
      break;
    case HostilePeer::Garbage:
      out << "\n  and a peer answering with garbage facing " << facing;
      break;
    case HostilePeer::Silence:
      out << "\n  and the transfer again with the line silent from " << plan.SilenceAtSeconds
          << " s for " << plan.SilenceSeconds << " s";
      break;
    case HostilePeer::Names:
      out << "\n  and a caller announcing \"" << EscapeUnprintable(plan.HostileName) << "\"";
      break;
  }
  if (plan.FaultsStopAtSeconds >= 0) {
    out << "\n  and the transfer again with the faults stopping at " << plan.FaultsStopAtSeconds
        << " s";
  }
  if (plan.Replace) out << "\n  the receiver holds a file of each name and runs with /V";
  return out.str();
}

namespace {

void Break(SoakResult& result, std::string cause, std::string detail) {
  result.Broken.emplace_back(std::move(cause), std::move(detail));
}

// The files and arguments of both sides, as the plan has them.
void PrepareSides(const SoakPlan& plan, SideRun& sender, SideRun& receiver) {
  for (const SoakFile& file : plan.Files) WriteFile(sender.Directory / file.Name, file.Data);
  if (plan.Replace) {
    // The names the receiver will create: the batch's own, or the one a single receive is given.
    std::vector<std::string> names;
    for (const SoakFile& file : plan.Files) names.push_back(file.Name);
    if (!plan.Batch) names = {kSingleReceiveName};
    for (const std::string& name : names) {
      const std::string old = "the old " + name + ", which stays whole unless a new one completes\n";
      WriteFile(receiver.Directory / name, old);
      receiver.PreExisting[receiver.Directory / name] = old;
    }
  }
  if (plan.Opus) {
    WriteFile(sender.Directory / kControlFile, ControlFile(plan, true));
    WriteFile(receiver.Directory / kControlFile, ControlFile(plan, false));
  }
  sender.Arguments = Arguments(plan, true);
  receiver.Arguments = Arguments(plan, false);
  receiver.Fault = plan.ReceiverHostFault;
  receiver.DiskRoomBytes = plan.DiskRoomBytes;
  receiver.CreateError = plan.CreateError;
  sender.ConsoleStalls = plan.ConsoleStalls;
  receiver.ConsoleStalls = plan.ConsoleStalls;
  sender.ShortWriteBytes = plan.ShortWriteBytes;
  receiver.ShortWriteBytes = plan.ShortWriteBytes;
  sender.Paced = !plan.Unpaced;
  receiver.Paced = !plan.Unpaced;
}

// After each file the receiver ended, what the run has left so far: every file it has created
// and closed, as it stands now, judged as the end of the run judges it (no empty file after a
// failed receive, an old file kept whole unless its replacement completed, a complete file equal
// to one sent, an incomplete one a prefix of one). A fault the end of the run no longer shows (a
// file settled only later, one rewritten after it was done) is caught here. Each fault is said
// once a run.
void CheckFilesSoFar(const SoakPlan& plan, const SideRun& receiver, bool line_faulted,
                     std::set<std::string>& said, SoakResult& result) {
  if (receiver.CreatedSoFar == nullptr) return;
  const std::vector<CreatedFile>& created = *receiver.CreatedSoFar;
  std::vector<std::string> sent;
  for (const SoakFile& file : plan.Files) sent.push_back(file.Data);
  std::map<std::filesystem::path, std::size_t> last_creation;
  for (std::size_t i = 0; i < created.size(); ++i) last_creation[created[i].HostPath] = i;
  const auto say = [&](const std::string& detail) {
    if (said.insert(detail).second) Break(result, "after a file", detail);
  };
  for (const auto& [path, index] : last_creation) {
    const CreatedFile& file = created[index];
    if (!file.Closed) continue;
    const std::optional<std::string> content = ReadFile(path);
    if (file.Replacing && !file.Complete) {
      const auto old = receiver.PreExisting.find(path);
      if (old == receiver.PreExisting.end() || content != old->second) {
        say(file.Name + ": the old file was not kept whole when its replacement failed");
      }
      continue;
    }
    if (!content) {
      if (file.Complete || file.BytesWritten > 0) say(file.Name + " was received but is gone");
      continue;
    }
    const FileJudgement judgement =
        JudgeReceivedFile(sent, index, {file.Name, *content, file.Complete}, line_faulted);
    if (judgement.Verdict == FileVerdict::Broken) say(judgement.Detail);
  }
}

// After each file the receiver ended: everything either program wrote to its console so far is
// what the console took followed by what waits for it, in order; nothing lost, nothing doubled.
void CheckConsolesSoFar(const SideRun& a, const SideRun& b, std::set<std::string>& said,
                        SoakResult& result) {
  for (const auto& [side, name] : {std::pair{&a, "A"}, {&b, "B"}}) {
    const RecordingConsole& console = side->Console;
    if (console.Text() + console.Waiting() != console.Written()) {
      const std::string detail = std::string(name) + ": console text was lost or reordered";
      if (said.insert(detail).second) Break(result, "after a file", detail);
    }
  }
}

// Runs both programs and checks that the run ended within its bound, and that each failure's
// reason names the code its trace says was sent last; true when the line towards the receiver
// suffered a fault.
bool RunBothSides(const SoakPlan& plan, SideRun& a, SideRun& b, bool keep_wire_log,
                  bool keep_traces, SoakResult& result) {
  SimulationOptions setup;
  // A side on the FOSSIL back end has the resident driver loaded on its machine.
  if (plan.FossilA) setup.MachineA.Fossil = FossilDriverOptions{};
  if (plan.FossilB) setup.MachineB.Fossil = FossilDriverOptions{};
  Simulation simulation(plan.Cable, setup);
  RaiseFirstComLine(simulation.A());
  RaiseFirstComLine(simulation.B());
  TraceWatch watch_a;
  TraceWatch watch_b;
  const Direction data_direction = plan.SenderIsA ? Direction::AToB : Direction::BToA;
  SideRun& receiver = plan.SenderIsA ? b : a;
  std::set<std::string> said;
  // Each file's end on the receiving side, as its trace gives it: what the run has left so far.
  const auto file_ended = [&](std::string_view line) {
    if (!EndsAFileReceived(line)) return;
    const bool faulted = FaultsTowards(simulation.Log(), data_direction) > 0;
    CheckFilesSoFar(plan, receiver, faulted, said, result);
    CheckConsolesSoFar(a, b, said, result);
  };
  simulation.A().SetTrace([&, keep_traces](std::string_view line) {
    if (keep_traces) result.TraceA.emplace_back(line);
    watch_a.Read(line);
    if (!plan.SenderIsA) file_ended(line);
  });
  simulation.B().SetTrace([&, keep_traces](std::string_view line) {
    if (keep_traces) result.TraceB.emplace_back(line);
    watch_b.Read(line);
    if (plan.SenderIsA) file_ended(line);
  });
  try {
    simulation.Run(ProgramOn(a, simulation.A(), plan.FossilA),
                   ProgramOn(b, simulation.B(), plan.FossilB));
  } catch (const TimeLimitExceeded& error) {
    Break(result, "hang", error.what());
  }
  result.VirtualSeconds = simulation.VirtualSeconds();
  for (const auto& [watch, name] : {std::pair{&watch_a, "A"}, std::pair{&watch_b, "B"}}) {
    for (const std::string& disagreement : watch->Disagreements()) {
      Break(result, "reason", std::string(name) + ": " + disagreement);
    }
  }
  const std::size_t faults = FaultsTowards(simulation.Log(), Direction::AToB) +
                             FaultsTowards(simulation.Log(), Direction::BToA);
  result.BoundSeconds = BoundSeconds(plan, faults);
  if (keep_wire_log) result.WireLog = simulation.Log().Dump();
  result.FaultHitBatchRecord = plan.Batch && FaultHitBatchRecord(simulation.Log(), data_direction);
  const Direction from_receiver = plan.SenderIsA ? Direction::BToA : Direction::AToB;
  if (const std::string wrong = CheckReceiverSpeaksInCodes(simulation.Log().Sent(from_receiver));
      !wrong.empty()) {
    Break(result, "wire", wrong);
  }
  if (result.VirtualSeconds > result.BoundSeconds) {
    Break(result, "overran",
          "ended after " + std::to_string(result.VirtualSeconds) +
              " s of virtual time, beyond the bound of " + std::to_string(result.BoundSeconds) +
              " s");
  }
  return FaultsTowards(simulation.Log(), data_direction) > 0;
}

// How each program ended: no escaped exception, no file error, closing lines that fit the status.
void CheckEndings(const SideRun& a, const SideRun& b, SoakResult& result) {
  for (const auto& [side, name] : {std::pair{&a, "A"}, {&b, "B"}}) {
    if (!side->Escaped.empty())
      Break(result, "exception", std::string(name) + ": " + side->Escaped);
    // A console that stalled took all the program wrote by the end of the run's wait for it.
    const RecordingConsole& console = side->Console;
    result.MostConsoleTextWaiting = std::max(result.MostConsoleTextWaiting, console.MostWaiting());
    if (!console.Waiting().empty() || console.Text() != console.Written()) {
      Break(result, "console",
            std::string(name) + ": the console ended with " +
                std::to_string(console.Written().size() - console.Text().size()) +
                " bytes of the program's text not taken");
    }
    if (!side->Status) continue;
    // A full disk is a file error (status 2), and the host fault's own check judges it.
    if (*side->Status == 2 && !(side->FaultFired && side->Fault == HostFault::DiskFull)) {
      Break(result, "file error", std::string(name) + " ended with an unexpected file error");
    }
    if (const std::string wrong = CheckClosingLines(side->Console.Text(), *side->Status);
        !wrong.empty()) {
      Break(result, "closing lines", std::string(name) + ": " + wrong);
    }
  }
}

// A host fault that met the receiver ends it as the fault says, with one line that names it: a
// full disk is a file error (status 2), a file that cannot be created ends the run (status 1).
void CheckHostFault(const SideRun& receiver, SoakResult& result) {
  if (!receiver.FaultFired || !receiver.Status) return;
  const int expected = receiver.Fault == HostFault::DiskFull ? 2 : 1;
  if (*receiver.Status != expected) {
    Break(result, "host fault",
          "the receiver ended with status " + std::to_string(*receiver.Status) + ", not " +
              std::to_string(expected));
  }
  const std::string error =
      std::strerror(receiver.Fault == HostFault::DiskFull ? ENOSPC : receiver.CreateError);
  int naming = 0;
  for (const std::string& reason : receiver.Console.Reasons()) {
    naming += reason.find(error) != std::string::npos;
  }
  if (naming != 1) {
    Break(result, "host fault",
          "the receiver gave " + std::to_string(naming) + " lines naming \"" + error + "\"");
  }
}

// What the receiver created: judged as it stands at the end, each host file once, by the last
// creation that wrote it. Returns those files, by host path, with the index of that creation.
std::map<std::filesystem::path, std::size_t> JudgeReceivedFiles(const SoakPlan& plan,
                                                                const SideRun& receiver,
                                                                bool data_line_faulted,
                                                                SoakResult& result) {
  std::vector<std::string> sent;
  for (const SoakFile& file : plan.Files) sent.push_back(file.Data);
  std::map<std::filesystem::path, std::size_t> last_creation;
  for (std::size_t i = 0; i < receiver.Created.size(); ++i) {
    // A file this run created is never created again: two names that fold to one DOS name
    // must not replace the first file with the second.
    if (last_creation.count(receiver.Created[i].HostPath) != 0) {
      Break(result, "replaced in this run",
            receiver.Created[i].Name + " was created again after this run had created it");
    }
    last_creation[receiver.Created[i].HostPath] = i;
  }
  int completed = 0;
  for (const auto& [path, index] : last_creation) {
    const CreatedFile& created = receiver.Created[index];
    const std::optional<std::string> content = ReadFile(path);
    const auto old = receiver.PreExisting.find(path);
    if (created.Replacing && !created.Complete) {
      // The old file stays exactly as it was.
      if (old == receiver.PreExisting.end() || content != old->second) {
        Break(result, "replacement",
              created.Name + " was to be replaced, the new one did not complete, and the old one " +
                  (content ? "changed" : "is gone"));
      }
      continue;
    }
    if (created.Replacing != (old != receiver.PreExisting.end())) {
      Break(result, "replacement",
            created.Name + (created.Replacing ? " was replaced, but no file was there"
                                              : " was created over a file that was there"));
    }
    if (!content) {
      // A failed file into which nothing was written is removed again; anything else is lost.
      if (created.Complete || created.BytesWritten > 0) {
        Break(result, "file lost", created.Name + " was created but is gone");
      }
      continue;
    }
    const FileJudgement judgement = JudgeReceivedFile(
        sent, index, {created.Name, *content, created.Complete}, data_line_faulted);
    if (created.Complete) ++completed;
    result.BlocksAccepted += 2 + (content->size() + plan.BlockSize - 8) / (plan.BlockSize - 7);
    if (content->empty() && created.Complete) ++result.BlocksAccepted;
    if (judgement.Verdict == FileVerdict::Broken) Break(result, "wrong data", judgement.Detail);
    if (judgement.Verdict == FileVerdict::UndetectedCorruption) {
      result.UndetectedCorruptions.push_back(judgement.Detail);
    }
  }
  result.FilesCompleted = completed;
  if (!plan.Batch && receiver.Status) {
    const bool one_complete = receiver.Created.size() == 1 && receiver.Created[0].Complete;
    if ((*receiver.Status == 0) != one_complete) {
      Break(result, "exit status",
            "single receive ended with status " + std::to_string(*receiver.Status) +
                (one_complete ? " after a complete file" : " without one"));
    }
  }
  if (plan.Opus && receiver.Status != 2) {
    const std::string log = ReadFile(receiver.Directory / kLogFile).value_or("");
    const auto got_lines = static_cast<int>(
        std::count(log.begin(), log.end(), '\n'));  // every line of the log is a "Got " line
    if (got_lines != completed) {
      Break(result, "activity log",
            "KELVOR.LOG has " + std::to_string(got_lines) + " lines for " +
                std::to_string(completed) + " complete files");
    }
  }
  return last_creation;
}

// Nothing outside the two directories, the sender's files untouched, and on the receiving side
// only the files it created.
void CheckNothingElse(const SoakPlan& plan, const RunDirectories& directories,
                      const SideRun& sender, const SideRun& receiver,
                      const std::map<std::filesystem::path, std::size_t>& created,
                      SoakResult& result) {
  for (const std::string& file : FilesUnder(directories.Root())) {
    if (file.rfind("up1/up2/a/", 0) != 0 && file.rfind("up1/up2/b/", 0) != 0) {
      Break(result, "outside", file + " was created outside both programs' directories");
    }
  }
  for (const SoakFile& file : plan.Files) {
    if (ReadFile(sender.Directory / file.Name) != file.Data) {
      Break(result, "sender's file", file.Name + " changed on the sending side");
    }
  }
  for (const std::string& file : FilesUnder(receiver.Directory)) {
    const std::filesystem::path path = receiver.Directory / file;
    const bool opus_file = plan.Opus && (file == kControlFile || file == kLogFile);
    if (!opus_file && created.count(path) == 0 && receiver.PreExisting.count(path) == 0) {
      Break(result, "stray file", file + " appeared on the receiving side");
    }
  }
  // A file that was there and that the run never replaced is as it was.
  for (const auto& [path, old] : receiver.PreExisting) {
    if (created.count(path) == 0 && ReadFile(path) != old) {
      Break(result, "replacement", path.filename().string() + " changed though nothing replaced it");
    }
  }
}

}  // namespace

SoakResult RunSoakPlan(const SoakPlan& plan, const std::filesystem::path& work_root,
                       bool keep_wire_log, bool keep_traces) {
  SoakResult result;
  result.FilesOffered = static_cast<int>(plan.Files.size());
  RunDirectories directories(work_root, plan.Seed);
  SideRun a;
  SideRun b;
  a.Directory = directories.Nest() / "a";
  b.Directory = directories.Nest() / "b";
  SideRun& sender = plan.SenderIsA ? a : b;
  SideRun& receiver = plan.SenderIsA ? b : a;
  PrepareSides(plan, sender, receiver);
  const bool data_line_faulted = RunBothSides(plan, a, b, keep_wire_log, keep_traces, result);
  CheckEndings(a, b, result);
  CheckHostFault(receiver, result);
  result.SenderStatus = sender.Status;
  result.ReceiverStatus = receiver.Status;
  result.SenderEndedSeconds = sender.EndedAtSeconds;
  result.ReceiverEndedSeconds = receiver.EndedAtSeconds;
  for (const CreatedFile& created : receiver.Created) {
    result.ReceiverClosed.push_back({created.ClosedAtSeconds, created.Complete});
  }
  const auto created = JudgeReceivedFiles(plan, receiver, data_line_faulted, result);
  CheckNothingElse(plan, directories, sender, receiver, created, result);
  if (plan.Hostile == HostilePeer::Flood || plan.Hostile == HostilePeer::Garbage) {
    RunAgainstHostilePeer(plan, work_root, result.Broken);
  } else if (plan.Hostile == HostilePeer::Silence) {
    RunThroughSilence(plan, work_root, result.Broken);
  } else if (plan.Hostile == HostilePeer::Names) {
    RunAgainstHostileNames(plan, work_root, result.Broken);
  }
  if (plan.FaultsStopAtSeconds >= 0) {
    result.LivenessJudged = RunUntilFaultsStop(plan, work_root, result.Broken);
  }
  return result;
}

}  // namespace kelvor::soak
