// The DOS services on a POSIX host, for the real program and for the simulation alike.
//
// Names: '\' and '/' both separate; every component resolves case-insensitively against the host
// directory, an exact match winning (among several matches that differ only in case, the first
// in byte order). A name that starts with a separator, with or without a drive ("\X", "C:\X"),
// is absolute: it means the host path "/X", for every drive letter; but when it lies inside the
// program's current directory in its DOS form ("C:\TMP\A\F" for the directory /tmp/a), it
// resolves inside that directory whatever the case of the host's names, so that CurrentDirectory
// always leads back to it. A drive with a relative name ("C:F") is relative to the current
// directory. A name that holds a NUL character names no file.
//
// The directory search reports regular files only, sorted in byte order; a name starting with "."
// is hidden and matched only by a pattern that starts with "." too. Wildcards match as in DOS:
// see WildcardMatches (dos_names.h, with the other rules of names that need no file system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/dos_names.h"
#include "platform/dos.h"

namespace kelvor {

// Waits for one key press, as the help screen asks; the host's waits only at a terminal.
using KeyWait = std::function<void()>;

// What a file of a run is opened for. Every file the program opens by name goes through
// OpenHostFile with one of these, its own files and the trace included, so that one rule holds
// for all of them: nothing but a regular file is opened (a FIFO is never waited on, a device or a
// terminal never opened where the name shows it, and never made the controlling terminal), and a
// file of the program's own is never reached through a link.
enum class FileUse {
  SendData,           // a file to send: read; the sender chose it, so a link to it is followed
  ReadOwn,            // the argument or control file: read, never through a link
  CreateData,         // a received file: made new, nothing may be under the name already
  AppendOwn,          // the activity log: appended to; never through a link, nor a file with a
                      // second name (a hard link)
  AppendOrCreateOwn,  // the DSZLOG file: the same, made when missing
  EmptyOwn,           // the activity log under /O, the trace: made or emptied, as AppendOwn
};

// An open descriptor (blocking, close-on-exec), or -1 with the reason's error number: EINVAL for
// something that is not a regular file, ELOOP for a link where none may be, EMLINK for a file of
// the program's own that has another name too.
struct OpenedFile {
  int Fd = -1;
  int Error = 0;
};
OpenedFile OpenHostFile(const std::filesystem::path& path, FileUse use);
// Why OpenHostFile failed, in words for a reason line.
std::string OpenFailure(int error);

class DosServices : public Dos {
 public:
  // `current_directory` is the program's own current directory on the host; a relative one is
  // taken from the process's working directory once, here.
  DosServices(Console& console, std::vector<std::string> arguments,
              std::filesystem::path current_directory, KeyWait key_wait);
  ~DosServices() override;
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  Console& GetConsole() override { return console_; }
  std::vector<std::string> Arguments() override { return arguments_; }
  std::string CurrentDirectory() override;
  void WaitForKey() override;
  std::optional<std::string> ReadTextFile(std::string_view name) override;
  void CreateTextFile(std::string_view name) override;
  void AppendTextLine(std::string_view name, std::string_view text) override;
  bool Exists(std::string_view name) override;
  bool IsSameFile(std::string_view name, std::string_view host_path) override;
  std::unique_ptr<DosFile> OpenForReading(std::string_view name) override;
  std::unique_ptr<DosFile> CreateForWriting(std::string_view name) override;
  std::vector<std::string> FindFiles(std::string_view pattern) override;
  std::unique_ptr<DosFile> CreateReplacement(std::string_view name) override;
  std::string LastFailure() override { return last_failure_; }
  std::string FullPath(std::string_view name) override;
  std::string HostFullPath(std::string_view host_path) override;
  bool HostEntryExists(std::string_view host_path) override;
  bool RemoveFile(std::string_view name) override;
  void AppendToHostFile(std::string_view host_path, std::string_view text) override;

  // A fault point that only the simulation turns on: every write to a data file this creates
  // hands the host at most `bytes` at a time (0: all of it), as a file system may take any write
  // only in part (a signal, a network or FUSE file system). The files must come out whole.
  void CutWritesShort(std::size_t bytes) { write_most_bytes_ = bytes; }
  // A fault point that only the simulation turns on: the disk is full once the data files this
  // creates hold `room_bytes` between them. The write that crosses the limit is cut short, and
  // the next one fails with ENOSPC, as the host's write fails on a full disk.
  void FillDiskAfter(int64_t room_bytes) { disk_room_bytes_ = room_bytes; }
  // A fault point that only the simulation turns on: every data file this would create fails to
  // open with `error` (ENOSPC, EACCES, EROFS: a full disk, a directory not ours, a read-only
  // mount), before anything is made.
  void FailCreates(int error) { create_error_ = error; }
  // Whether a fault point turned on above has met the program.
  bool FaultMet() const { return fault_met_; }

  // The host path that a DOS name stands for now, or nothing for a name that cannot name a file.
  std::optional<std::filesystem::path> HostPath(std::string_view name) const;

 private:
  std::filesystem::path HostPathOrThrow(std::string_view name) const;
  // Whether the fault point of failed creates is on, noting that it met the program.
  bool CreateFaultMet();
  void HoldCurrentDirectory();
  // The path by which the host reaches a path that HostPath gave: through the held current
  // directory when it lies inside it.
  std::filesystem::path Reach(const std::filesystem::path& shown) const;
  // The path the held current directory has now: its own name, unless it was renamed away or
  // swapped for another since the start, when the name the system gives it now.
  std::filesystem::path HeldDirectoryPath() const;

  Console& console_;
  std::vector<std::string> arguments_;
  std::filesystem::path current_directory_;
  int directory_fd_ = -1;
  std::filesystem::path reach_root_;  // "/proc/self/fd/N" of the held directory, or empty
  KeyWait key_wait_;
  std::string last_failure_;
  std::size_t write_most_bytes_ = 0;
  std::optional<int64_t> disk_room_bytes_;
  int create_error_ = 0;
  bool fault_met_ = false;
};

}  // namespace kelvor
