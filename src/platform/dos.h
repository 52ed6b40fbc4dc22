// The DOS services that session control and the protocol use: arguments, the current directory,
// text files, data files of one-byte records, the directory search, the console and the key wait.
// Names are DOS names: '\' and '/' separate, letters match in either case, '*' and '?' are
// wildcards in a search. Every name is relative to the program's own current directory, never the
// process's working directory, so that two programs can share one process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kelvor {

// An open file of one-byte records. Failures other than those a method reports throw FileError.
class DosFile {
 public:
  virtual ~DosFile() = default;
  // Reads up to `count` bytes into `buffer`; returns the number read, 0 at the end of the file.
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  // Writes all `count` bytes; a short write (a full disk) throws FileError.
  virtual void Write(const uint8_t* buffer, int32_t count) = 0;
  // Size of the file in bytes.
  virtual int32_t Size() = 0;
  // Closes the file; further calls are not allowed. Throws FileError when closing fails. A
  // replacement (Dos::CreateReplacement) closed this way is discarded.
  virtual void Close() = 0;
  // Closes the file and keeps it: a replacement is then on disk and in the place of the file it
  // replaces. Other files have nothing more to keep than Close keeps.
  virtual void Commit() { Close(); }
};

class Dos {
 public:
  virtual ~Dos() = default;

  virtual Console& GetConsole() = 0;

  // The command-line arguments, without the program name.
  virtual std::vector<std::string> Arguments() = 0;

  // The current directory of the default drive, DOS style: "C:\" at the root, else "C:\DL".
  virtual std::string CurrentDirectory() = 0;

  // Waits for one key press and discards it.
  virtual void WaitForKey() = 0;

  // The whole text of a file, or nothing when it does not open (no such file, no permission to
  // read it, not a regular file). A read error once it is open throws FileError.
  virtual std::optional<std::string> ReadTextFile(std::string_view name) = 0;

  // Creates a text file empty (truncating an existing one). Failure throws FileError.
  virtual void CreateTextFile(std::string_view name) = 0;
  // Opens an existing text file for appending, writes `text` and a CR LF, closes it. Failure (a
  // missing file included, as DOS's append has it) throws FileError.
  virtual void AppendTextLine(std::string_view name, std::string_view text) = 0;

  // Whether a regular file this program may read is there under the name (reached through a link
  // too), found without opening anything: a device or a FIFO under the name is never opened.
  virtual bool Exists(std::string_view name) = 0;
  // Whether a DOS name and a host path (relative to the process's working directory) stand for
  // one file, however each is spelt or reached: the same file where one exists (device and
  // inode), else the same name, letters in either case, in the same directory.
  virtual bool IsSameFile(std::string_view name, std::string_view host_path) = 0;

  // Opens an existing file for reading, or returns null when it does not open.
  virtual std::unique_ptr<DosFile> OpenForReading(std::string_view name) = 0;
  // Creates a new, empty file for writing, or returns null. Whatever is there under the name
  // already (a file, or a link pointing anywhere) makes it fail: nothing is written through it.
  virtual std::unique_ptr<DosFile> CreateForWriting(std::string_view name) = 0;
  // The file that is to replace the existing file `name`: it takes that file's place, with its
  // permissions (and its owner and group, where the process may give them), only when committed,
  // and until then no other process can see or pick it; closed without a commit, or left behind
  // by a killed process, it leaves nothing. Null when this user
  // may not replace `name` (not a regular file, not writable, or not theirs to replace).
  virtual std::unique_ptr<DosFile> CreateReplacement(std::string_view name) = 0;

  // The names (without directory) of the normal files that match a name or wildcard pattern,
  // which may carry a drive and directory, in the order the directory search yields them.
  virtual std::vector<std::string> FindFiles(std::string_view pattern) = 0;

  // Why the last OpenForReading, CreateForWriting or CreateReplacement that gave null failed, in the host's words
  // ("Permission denied").
  virtual std::string LastFailure() = 0;
  // The full path by which other programs on the host know the file a DOS name stands for
  // (a bulletin board reading DSZLOG); the name itself when it stands for none.
  virtual std::string FullPath(std::string_view name) = 0;
  // A host path (relative to the process's working directory) made absolute and plain, to be
  // compared with FullPath.
  virtual std::string HostFullPath(std::string_view host_path) = 0;
  // Whether anything (a file, a directory, a device, a link, whether or not it leads anywhere) is
  // at a host path as it is spelt, relative to the process's working directory.
  virtual bool HostEntryExists(std::string_view host_path) = 0;
  // Removes a file that this program created; false when it cannot.
  virtual bool RemoveFile(std::string_view name) = 0;
  // Appends `text` to a file named by its host path, created when missing: a log that other
  // programs on the host read. Failure throws FileError.
  virtual void AppendToHostFile(std::string_view host_path, std::string_view text) = 0;
};

}  // namespace kelvor
