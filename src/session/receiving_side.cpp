#include "session/receiving_side.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/trace_events.h"
#include "platform/file_error.h"
#include "platform/printable_text.h"
#include "session/activity_log.h"
#include "session/batch_header.h"
#include "session/code_page_437.h"
#include "session/control_file.h"
#include "session/sending_side.h"
#include "session/startup.h"
#include "session/text_routines.h"
#include "session/transfer_report.h"

namespace kelvor {

namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::size_t kLastShapedDot = 8;  // the ninth character

std::string JoinDirectory(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

}  // namespace

std::u32string AnnouncedCharacters(std::string_view raw) {
  std::u32string characters;
  // The header keeps at most its limit of bytes: a UTF-8 name that long may have lost the end of
  // its last letter, and is still UTF-8 without that letter.
  std::string_view text = raw;
  if (!IsValidUtf8(text) && text.size() >= kMaxHeaderNameLength) {
    std::size_t valid = 0;
    bool has_letters_beyond_ascii = false;
    while (const std::size_t length = Utf8SequenceLength(text.substr(valid))) {
      has_letters_beyond_ascii = has_letters_beyond_ascii || length > 1;
      valid += length;
    }
    const std::string_view rest = text.substr(valid);
    const auto lead = static_cast<unsigned char>(rest[0]);
    const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (has_letters_beyond_ascii && lead >= 0xC2 && lead <= 0xF4 && rest.size() < wanted &&
        std::all_of(rest.begin() + 1, rest.end(),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; })) {
      text = text.substr(0, valid);
    }
  }
  if (IsValidUtf8(text)) {
    while (!text.empty()) {
      const std::size_t length = Utf8SequenceLength(text);
      characters += DecodeUtf8Sequence(text.substr(0, length));
      text.remove_prefix(length);
    }
  } else {
    for (const char c : raw) characters += Cp437Character(static_cast<uint8_t>(c));
  }
  return characters;
}

bool AnnouncedNameHoldsControl(std::string_view raw) {
  const std::u32string characters = AnnouncedCharacters(raw);
  return std::any_of(characters.begin(), characters.end(), IsUnprintable);
}

namespace {

std::string Utf8Of(std::u32string_view characters) {
  std::string text;
  for (const char32_t c : characters) AppendUtf8(text, c);
  return text;
}

}  // namespace

std::optional<ReceivedName> ShapeReceivedName(std::string_view raw,
                                              std::string_view start_directory, bool keep_names) {
  // Shaped in characters, not bytes: MÜLLER.TXT is ten characters whichever encoding carried it,
  // as a DOS receiver counts them, and no cut falls inside a letter.
  std::u32string name = AnnouncedCharacters(raw);
  if (!keep_names) {
    for (char32_t& c : name) {
      if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    }
  }
  // The sender's type suffix tells the file's type, not its name: it goes before the name is
  // shaped, whatever the name looks like.
  if (name.size() >= 2 && name[name.size() - 2] == U',' &&
      std::u32string_view(U"SPsp").find(name.back()) != std::u32string_view::npos) {
    name.resize(name.size() - 2);
  }
  const auto separator = name.find_last_of(U"\\/:");
  if (separator != std::u32string::npos) name.erase(0, separator + 1);
  if (name.empty() || name == U"." || name == U".." || name.find(U'\0') != std::u32string::npos) {
    return std::nullopt;
  }
  // Kept as sent: its last part, in the start directory. Only a name whose directory part was
  // dropped is not the one sent.
  if (keep_names) {
    return ReceivedName{JoinDirectory(start_directory, Utf8Of(name)),
                        separator != std::u32string::npos};
  }

  const auto dot = name.find(U'.');
  if (dot == std::u32string::npos || dot > kLastShapedDot) return ReceivedName{Utf8Of(name), false};

  std::u32string base = name.substr(0, std::min(dot, kBaseLength));
  std::replace(base.begin(), base.end(), U' ', U'_');
  // A name with nothing before its dot keeps its dot: "." or ".." cannot come out of this.
  const std::u32string shaped = base + U"." + name.substr(dot + 1, kExtensionLength);
  return ReceivedName{JoinDirectory(start_directory, Utf8Of(shaped)), true};
}

namespace {

// Whether `target` is one of the files this program itself reads or writes in a run: the
// argument file, the control file and the activity log of the start directory, the DSZLOG file
// and the host's own (the trace). A caller who could store one of them would steer the next run
// (its arguments, what it sends), rewrite its record or wipe the evidence of what it did. Known
// by what the names stand for, not how they are spelt: a directory reached through a link or a
// bind mount, another letter case, a second name of the same file.
bool IsProgramFile(SessionContext& session, const std::string& target) {
  Dos& dos = session.dos;
  const std::string full = UpperCase(dos.FullPath(target));
  for (std::string_view own : {kArgumentFileName, kControlFileName, kActivityLogName}) {
    if (full == UpperCase(dos.FullPath(own)) || dos.IsSameFile(target, dos.FullPath(own))) {
      return true;
    }
  }
  const std::string& dsz_log = session.settings.DszLog;
  if (!dsz_log.empty() &&
      (full == UpperCase(dos.HostFullPath(dsz_log)) || dos.IsSameFile(target, dsz_log))) {
    return true;
  }
  return std::any_of(session.settings.OwnHostFiles.begin(), session.settings.OwnHostFiles.end(),
                     [&](const std::string& own) { return dos.IsSameFile(target, own); });
}

// Why a name the sender announced (`announced`, as it came) is not one this side may create
// under `target`, or nothing when it may. Only the announced name is the sender's: the start
// directory in front of it is the user's, whatever letters it holds.
std::optional<std::string> RefusalOfAnnouncedName(SessionContext& session,
                                                  std::string_view announced,
                                                  const std::string& target) {
  if (AnnouncedNameHoldsControl(announced)) {
    return "cannot create " + ShownName(session.dos, target) +
           ": a name holds no control characters";
  }
  if (IsProgramFile(session, target)) {
    return "cannot create " + ShownName(session.dos, target) +
           ": the sender may not store one of this program's own files";
  }
  return std::nullopt;
}

// Why a file is not received: in the trace and beside the console.
void SayNotReceived(SessionContext& session, const std::string& reason) {
  if (session.port.Tracing()) session.port.Trace(TraceLine(TraceEvent::FileRefused, {reason}));
  session.console.Reason(reason);
}

void RefuseCreation(SessionContext& session, const std::string& reason) {
  SayNotReceived(session, reason);
  session.state.StopRequested = true;
  session.console.WriteLine("Unable to Create File.");
  session.console.WriteLine();
}

// Runs the protocol into DataFile; returns whether the file got through, with the size it has
// now, complete or not. A replacement is kept only when it got through: the old file stays as it
// was otherwise.
bool ReceiveIntoDataFile(SessionContext& session, TransferReport& report, int32_t& size) {
  SessionState& state = session.state;
  session.port.PortPurgeInput(session.settings.Port);
  session.port.PortPurgeOutput(session.settings.Port);
  report.Start();
  session.protocol.ReceiveFile();
  const bool complete = session.transfer.TransferComplete;
  size = state.DataFile->Size();
  std::unique_ptr<DosFile> file = std::move(state.DataFile);
  if (complete) {
    file->Commit();
  } else {
    file->Close();
  }
  return complete;
}

// What is left of a new file whose transfer failed: nothing when no data arrived (an empty file
// would only make the next try refuse to run), else what arrived. Returns it in words.
std::string SettleFailedNewFile(SessionContext& session, const std::string& target, int32_t size) {
  const std::string path = EscapeUnprintable(session.dos.FullPath(target));
  if (size == 0 && session.dos.RemoveFile(target)) {
    return "nothing arrived: " + path + " is removed again";
  }
  return "the " + LongToText(size) + " bytes received are kept in " + path +
         " (remove it, or give /V, before the next try)";
}

// The run is ending in the middle of a transfer (a file error, a signal): the data file is
// closed, and a new one settled as a failed one is. Returns what is left, in words.
std::string AbandonDataFile(SessionContext& session, const std::string& target, bool replacing,
                            int64_t& size_on_disk) {
  std::unique_ptr<DosFile> file = std::move(session.state.DataFile);
  if (!file) return "";
  int32_t size = 0;
  try {
    size = file->Size();
    file->Close();
  } catch (const FileError&) {
  }
  file.reset();
  size_on_disk = size;
  if (replacing) return ShownName(session.dos, target) + " is kept as it was";
  return SettleFailedNewFile(session, target, size);
}

void ReceiveNamedFile(SessionContext& session) {
  SessionState& state = session.state;
  Console& console = session.console;
  const std::string target = state.CurrentFileName;
  // An empty name names no file; a host would resolve it to the directory itself.
  if (target.empty()) {
    RefuseCreation(session, "cannot create a file without a name");
    return;
  }

  // A file this run has received already is never replaced by a later one of the same run (two
  // long names that shape to one 8.3 name): "/V" is for files that were there before.
  const std::string identity = UpperCase(session.dos.FullPath(target));
  const bool received_before =
      std::find(state.ReceivedFiles.begin(), state.ReceivedFiles.end(), identity) !=
      state.ReceivedFiles.end();
  const bool exists = session.dos.Exists(target);
  if (exists) {
    const bool overwrite = session.settings.OverwriteExisting && !received_before;
    console.WriteLine();
    console.Write("File Already Exists ");
    console.WriteLine(overwrite ? "-- Overwriting" : "-- Skipping");
    console.WriteLine();
    // The sender of a batch waits for a file not taken until its tries run out, and the rest of
    // the batch goes with it.
    const bool batch = session.settings.BatchMode;
    const std::string rest_lost =
        batch ? ", and the rest of the batch is lost with it (the sender cannot go past a file "
                "the receiver does not take)"
              : "";
    if (received_before) {
      SayNotReceived(session, ShownName(session.dos, target) +
                                  " was received earlier in this run and is not replaced: not "
                                  "received" + rest_lost + "; send the two under other names");
      state.FailureSaid = batch;
      return;
    }
    if (!overwrite) {
      SayNotReceived(session, ShownName(session.dos, target) +
                                  " exists and /V was not given: not received" + rest_lost +
                                  "; remove it or give /V");
      state.FailureSaid = batch;
      return;
    }
  }

  // "/V" receives into a file of its own that replaces the old one only once complete; a new
  // file keeps whatever arrived, complete or not.
  state.DataFile =
      exists ? session.dos.CreateReplacement(target) : session.dos.CreateForWriting(target);
  if (!state.DataFile) {
    RefuseCreation(session, std::string(exists ? "cannot replace " : "cannot create ") +
                                ShownName(session.dos, target) + ": " +
                                session.dos.LastFailure());
    return;
  }
  state.ReceivedFiles.push_back(identity);
  if (session.port.Tracing()) {
    const std::string path = EscapeUnprintable(session.dos.FullPath(target));
    session.port.Trace(exists ? TraceLine(TraceEvent::FileReplaced, {path})
                              : TraceLine(TraceEvent::FileCreated, {path}));
  }

  int32_t size = 0;
  TransferReport report(session, target, false);
  bool complete = false;
  try {
    complete = ReceiveIntoDataFile(session, report, size);
  } catch (const FileError& error) {
    // One reason line: the error, and what it left. The DSZLOG line counts what the file holds
    // (a write that crossed a file-size limit took only part of what arrived).
    int64_t arrived = std::max<int64_t>(session.transfer.BytesTransferred, 0);
    const std::string left = AbandonDataFile(session, target, exists, arrived);
    report.EndAbandoned(arrived);
    throw FileError(std::string(error.what()) + (left.empty() ? "" : "; " + left));
  } catch (...) {
    int64_t arrived = std::max<int64_t>(session.transfer.BytesTransferred, 0);
    const std::string left = AbandonDataFile(session, target, exists, arrived);
    if (!left.empty()) console.Reason(left);
    report.EndAbandoned(arrived);
    throw;
  }
  const std::string left = !complete && !exists ? SettleFailedNewFile(session, target, size) : "";
  // Once the file is where it stays, so that a bulletin board reading the log finds it.
  report.End(size, left);
  state.FailureSaid = !complete;
  if (complete && session.settings.OpusMode) {
    AppendLogLine(session.dos, "Got " + EscapeUnprintable(target) + " " + LongToText(size));
  }
}

}  // namespace

void ReceiveSessionFile(SessionContext& session) {
  SessionState& state = session.state;
  Console& console = session.console;
  if (session.settings.BatchMode) {
    ReceiveBatchHeader(session);
    if (session.port.Tracing()) {
      session.port.Trace(state.StopRequested
                             ? TraceLine(TraceEvent::BatchHeaderNone)
                             : TraceLine(TraceEvent::BatchHeaderAnnounces,
                                         {EscapeUnprintable(state.CurrentFileName)}));
    }
    if (!state.StopRequested) {
      const std::optional<ReceivedName> name =
          ShapeReceivedName(state.CurrentFileName, session.settings.StartDirectory,
                            session.settings.KeepNames);
      if (!name) {
        RefuseCreation(session, "the sender announced a name that names no file here");
      } else {
        const std::string announced = state.CurrentFileName;
        state.CurrentFileName = name->Path;
        // A name shaped to 8.3 is shown where it went, as DOS shows it; with --keep-names every
        // name is, shaped or not.
        if (name->Shaped || session.settings.KeepNames) {
          console.WriteLine();
          console.WriteLine("Filename: " + EscapeUnprintable(state.CurrentFileName));
        }
        // Refused as DOS refuses a name it cannot create, "/V" or not.
        if (std::optional<std::string> refusal =
                RefusalOfAnnouncedName(session, announced, name->Path)) {
          RefuseCreation(session, *refusal);
        }
      }
    }
  } else {
    console.WriteLine("Filename: " + EscapeUnprintable(state.CurrentFileName));
    console.WriteLine();
  }
  if (!state.StopRequested) ReceiveNamedFile(session);
  if (!session.settings.BatchMode) state.StopRequested = true;
}

}  // namespace kelvor
