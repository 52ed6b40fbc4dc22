// One run of the fault soak: a seed draws every parameter of a whole transfer between two
// programs in simulation, the run happens under virtual time, and its outcome is checked against
// what a correct run may leave behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/sim/cable_options.h"
#include "machine/sim/recording_console.h"

namespace kelvor::soak {

struct SoakFile {
  std::string Name;
  std::string Data;
};

// A second run some seeds make besides their transfer: one of the plan's programs against a far
// end that is no Kelvor at all, or both programs through a line that falls silent for longer than
// every timeout.
enum class HostilePeer : uint8_t {
  None,
  Flood,    // sends without a pause, faster than the program reads
  Garbage,  // answers everything with noise
  Silence,  // the transfer again, with the line silent for 61 to 90 s somewhere in it
  Names,    // a caller announcing one of the program's own files or a name of escape sequences
};

// A fault of the receiving program's host, as users' machines have them: the disk fills in the
// middle of a file (the write that crosses the limit is cut short, then fails), or a file cannot
// be created at all. Both are the file services' own fault points (DosServices::FillDiskAfter
// and FailCreates), so the program's own paths meet them.
enum class HostFault : uint8_t {
  None,
  DiskFull,
  CreateFails,
};

struct SoakPlan {
  uint64_t Seed = 0;
  bool Batch = false;
  bool Opus = false;
  // Which machine sends; the other receives.
  bool SenderIsA = true;
  std::vector<SoakFile> Files;
  int BlockSize = 255;
  int32_t BaudRate = 2400;
  bool FossilA = false;
  bool FossilB = false;
  // Each side runs turbo (/T) on its own draw, so that every pairing with a standard end is met.
  bool TurboA = false;
  bool TurboB = false;
  sim::CableOptions Cable;
  HostilePeer Hostile = HostilePeer::None;
  // Which program a flooding or garbage peer faces.
  bool HostileFacesSender = false;
  // When the silence of a Silence run begins, in seconds from the start.
  double SilenceAtSeconds = 0;
  double SilenceSeconds = 0;
  // The name a Names caller announces, type suffix included.
  std::string HostileName;
  // When the line's random faults stop in a run of the transfer again, after which it must end in
  // success within the bound of a clean run; negative for no such run.
  double FaultsStopAtSeconds = -1;
  // The receiving side already holds a file under each name it will receive, and runs with /V: a
  // file that arrives complete replaces the old one, and the old one stays whole otherwise.
  bool Replace = false;
  // A host fault on the receiving side, and for a full disk the bytes of data that still fit.
  HostFault ReceiverHostFault = HostFault::None;
  int64_t DiskRoomBytes = 0;
  // The error a failed create gives (ENOSPC, EACCES or EROFS).
  int CreateError = 0;
  // Stretches in which both programs' consoles take no text (a reader late or slow, a terminal
  // stopped), each shorter than the end of a run waits for its console.
  std::vector<sim::ConsoleStall> ConsoleStalls;
  // Both hosts' file systems take each write of a data file only in part, at most this many
  // bytes (0: whole), through the file services' fault point.
  int32_t ShortWriteBytes = 0;
  // Both programs are told that their line has no pace, as on a socket, a pipe or a
  // pseudo-terminal (a turbo end then measures its guard on each code); the cable may then hand
  // bytes over in bursts (sim::CableOptions::BurstNanoseconds), as such a host does.
  bool Unpaced = false;
};

// Every parameter of the run that `seed` names; the same seed always draws the same plan.
SoakPlan DrawSoakPlan(uint64_t seed);

// The plan in one paragraph, for a run that broke.
std::string DescribeSoakPlan(const SoakPlan& plan);

struct SoakResult {
  // Each broken invariant: its cause (a short fixed name, for counting) and what happened.
  std::vector<std::pair<std::string, std::string>> Broken;
  // Complete files the checksums let through with wrong content, each described.
  std::vector<std::string> UndetectedCorruptions;
  int FilesOffered = 0;
  int FilesCompleted = 0;
  // Blocks the receiver accepted, reckoned from the data it wrote.
  uint64_t BlocksAccepted = 0;
  double VirtualSeconds = 0;
  double BoundSeconds = 0;
  // Each program's exit status; nothing when it never ended.
  std::optional<int> SenderStatus;
  std::optional<int> ReceiverStatus;
  // Each file the receiver created, by when it closed it and whether it was complete then.
  struct ClosedFile {
    double AtSeconds = 0;
    bool Complete = false;
  };
  std::vector<ClosedFile> ReceiverClosed;
  // When each program returned, in virtual seconds.
  double SenderEndedSeconds = 0;
  double ReceiverEndedSeconds = 0;
  // A fault hit a batch header or the end-of-batch marker, which have no check and no retry.
  bool FaultHitBatchRecord = false;
  // The most console text that waited at once on either side while its console stalled.
  std::size_t MostConsoleTextWaiting = 0;
  // The run again with the faults stopping was judged for success (see SoakPlan).
  bool LivenessJudged = false;
  std::string WireLog;  // kept only when asked for
  // Each machine's trace of the main run, a line each; kept only when asked for.
  std::vector<std::string> TraceA;
  std::vector<std::string> TraceB;
};

// Runs the plan with both programs' directories under `work_root` (which must exist and is left
// as it was) and checks the outcome; `keep_traces` keeps each machine's trace of the main run.
SoakResult RunSoakPlan(const SoakPlan& plan, const std::filesystem::path& work_root,
                       bool keep_wire_log, bool keep_traces = false);

}  // namespace kelvor::soak
