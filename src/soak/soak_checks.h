// The judgements a fault soak makes after each whole run, kept apart from the running so that
// each can be shown to catch the fault it is for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::soak {

// One data file the receiving program created, as it stands after the run.
struct ReceivedFile {
  std::string Name;
  std::string Content;
  // The transfer into it ended with TransferComplete set.
  bool ReportedComplete = false;
};

enum class FileVerdict {
  Intact,                // complete and equal to a file that was sent
  Prefix,                // not complete; holds the start of a file that was sent
  UndetectedCorruption,  // differs, and the line carried faults the checksums let through
  Broken,                // differs although the line that carried it was clean
};

struct FileJudgement {
  FileVerdict Verdict = FileVerdict::Broken;
  std::string Detail;
};

// Judges a received file against the files sent, in the order they were sent: `index` is the
// order in which the receiver created it, whose counterpart is tried first; a name garbled on the
// line may pair it with another. `line_faulted`: the direction that carried the data had bytes
// corrupted, dropped or inserted.
FileJudgement JudgeReceivedFile(const std::vector<std::string>& sent, std::size_t index,
                                const ReceivedFile& file, bool line_faulted);

// Whether a console's closing lines agree with the exit status: empty when they do, otherwise
// what is wrong.
std::string CheckClosingLines(std::string_view console, int status);

// The receiving program speaks in control codes alone: `sent`, every byte it sent in a run as it
// left its UART, must be a run of whole codes ("GOO", "BAD", "ACK", "S/B", "SYN"), the last one
// perhaps cut short where the run ended. Empty when it is, otherwise where it is not.
std::string CheckReceiverSpeaksInCodes(const std::vector<uint8_t>& sent);

// Whether a line of the receiving program's trace ("   12.345 receiving FOO.BIN ...") ends a
// file's transfer: "complete, N bytes", "failed: ..." or "abandoned after N bytes". The program
// has settled the file by then (an empty one removed, a kept one closed) and says so.
bool EndsAFileReceived(std::string_view line);

// Reads a machine's trace line by line as the run goes: the last code it sent, and each failure
// whose reason names a code of ours ("never answered our ...", "never sent a block after our
// ...") that is not the last one the trace shows sent.
class TraceWatch {
 public:
  void Read(std::string_view line);
  const std::vector<std::string>& Disagreements() const { return disagreements_; }

 private:
  std::string last_sent_;
  std::vector<std::string> disagreements_;
};

}  // namespace kelvor::soak
