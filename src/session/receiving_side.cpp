#include "session/receiving_side.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "session/activity_log.h"
#include "session/batch_header.h"
#include "session/sending_side.h"
#include "session/text_routines.h"

namespace kelvor {

namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::size_t kLastShapedDot = 8;  // the ninth character

bool IsSelfOrParent(std::string_view name) {
  return name == "." || name == "..";
}

std::string JoinDirectory(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

}  // namespace

std::optional<ReceivedName> ShapeReceivedName(std::string_view raw,
                                              std::string_view start_directory) {
  std::string name = UpperCase(std::string(raw));
  const auto separator = name.find_last_of("\\/:");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  if (name.empty() || IsSelfOrParent(name) || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }

  const auto dot = name.find('.');
  if (dot == std::string::npos || dot > kLastShapedDot) return ReceivedName{name, false};

  std::string base = name.substr(0, std::min(dot, kBaseLength));
  std::replace(base.begin(), base.end(), ' ', '_');
  const std::string shaped = base + "." + name.substr(dot + 1, kExtensionLength);
  if (IsSelfOrParent(shaped)) return std::nullopt;
  return ReceivedName{JoinDirectory(start_directory, shaped), true};
}

namespace {

constexpr int kScratchNames = 100;

// A name beside `target` that no file has yet: "/V" receives there and replaces the old file
// only when the transfer completed, so that a failed transfer leaves the old file as it was.
std::optional<std::string> ScratchNameBeside(Dos& dos, const std::string& target) {
  const std::string prefix = DirectoryPrefix(target);
  for (int i = 0; i < kScratchNames; ++i) {
    std::string candidate = prefix + "KELVOR" + (i < 10 ? "0" : "") + LongToText(i) + ".$$$";
    std::unique_ptr<DosFile> existing = dos.OpenForReading(candidate);
    if (!existing) return candidate;
    existing->Close();
  }
  return std::nullopt;
}

bool FileExists(Dos& dos, const std::string& name) {
  std::unique_ptr<DosFile> existing = dos.OpenForReading(name);
  if (!existing) return false;
  existing->Close();
  return true;
}

void RefuseCreation(SessionContext& session) {
  session.state.StopRequested = true;
  session.console.WriteLine("Unable to Create File.");
  session.console.WriteLine();
}

// Runs the protocol into DataFile; returns whether the file got through, with its size.
bool ReceiveIntoDataFile(SessionContext& session, int32_t& size) {
  session.port.PortPurgeInput(session.settings.Port);
  session.port.PortPurgeOutput(session.settings.Port);
  session.protocol.ReceiveFile();
  if (session.transfer.TransferComplete) size = session.state.DataFile->Size();
  session.state.DataFile->Close();
  session.state.DataFile.reset();
  return session.transfer.TransferComplete;
}

void ReceiveNamedFile(SessionContext& session) {
  SessionState& state = session.state;
  Console& console = session.console;
  const std::string target = state.CurrentFileName;
  // An empty name names no file; a host would resolve it to the directory itself.
  if (target.empty()) {
    RefuseCreation(session);
    return;
  }

  const bool exists = FileExists(session.dos, target);
  if (exists) {
    console.WriteLine();
    console.Write("File Already Exists ");
    console.WriteLine(session.settings.OverwriteExisting ? "-- Overwriting" : "-- Skipping");
    console.WriteLine();
    if (!session.settings.OverwriteExisting) return;
  }

  std::string written = target;
  if (exists) {
    const std::optional<std::string> scratch = ScratchNameBeside(session.dos, target);
    if (!scratch) {
      RefuseCreation(session);
      return;
    }
    written = *scratch;
  }
  state.DataFile = session.dos.CreateForWriting(written);
  if (!state.DataFile) {
    RefuseCreation(session);
    return;
  }

  int32_t size = 0;
  bool complete = false;
  if (!exists) {
    // A new file keeps whatever arrived, complete or not.
    complete = ReceiveIntoDataFile(session, size);
  } else {
    try {
      complete = ReceiveIntoDataFile(session, size);
      if (complete) {
        session.dos.ReplaceFile(written, target);
      } else {
        session.dos.RemoveFile(written);
      }
    } catch (...) {
      // The run is ending with an error report; the old file stays, the scratch file goes.
      try {
        if (state.DataFile) state.DataFile->Close();
        state.DataFile.reset();
        session.dos.RemoveFile(written);
      } catch (...) {
      }
      throw;
    }
  }
  if (complete && session.settings.OpusMode) {
    AppendLogLine(session.dos, "Got " + target + " " + LongToText(size));
  }
}

}  // namespace

void ReceiveSessionFile(SessionContext& session) {
  SessionState& state = session.state;
  Console& console = session.console;
  if (session.settings.BatchMode) {
    ReceiveBatchHeader(session);
    if (!state.StopRequested) {
      const std::optional<ReceivedName> name =
          ShapeReceivedName(state.CurrentFileName, session.settings.StartDirectory);
      if (!name) {
        RefuseCreation(session);
      } else {
        state.CurrentFileName = name->Path;
        if (name->Shaped) {
          console.WriteLine();
          console.WriteLine("Filename: " + state.CurrentFileName);
        }
      }
    }
  } else {
    console.WriteLine("Filename: " + state.CurrentFileName);
    console.WriteLine();
  }
  if (!state.StopRequested) ReceiveNamedFile(session);
  if (!session.settings.BatchMode) state.StopRequested = true;
}

}  // namespace kelvor
