#include "machine/dos/dos_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "machine/dos/dos_names.h"
#include "platform/file_error.h"

namespace kelvor {

namespace {

namespace fs = std::filesystem;

// The entry of `directory` that a DOS component names: the exact name when it exists, else the
// first that differs only in case, else the component itself (a file yet to be created).
std::string MatchEntry(const fs::path& directory, const std::string& component) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(directory / component, error))) return component;
  std::optional<std::string> best;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (SameIgnoringCase(entry, component) && (!best || entry < *best)) best = entry;
  }
  return best ? *best : component;
}

std::string Describe(const fs::path& path, int error_number) {
  return path.string() + ": " + std::strerror(error_number);
}

[[noreturn]] void ThrowFileError(const fs::path& path, int error_number) {
  throw FileError(Describe(path, error_number));
}

int OpenRetrying(const fs::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void ThrowOpenFailure(const fs::path& path, int error) {
  throw FileError(path.string() + ": " + OpenFailure(error));
}

// Writes all bytes or throws: a write that takes fewer bytes than offered and then nothing more
// is a full disk.
// The fault points of the data files' writes, which only the simulation turns on: `Most`, when
// not 0, is the most any write hands the host; `Room`, when set, the bytes the disk still has.
struct WriteFaults {
  std::size_t Most = 0;
  std::optional<int64_t>* Room = nullptr;
  bool* Met = nullptr;
};

// The host's write, or the full disk's answer to it where the fault point says the disk is full:
// as much as still fits, then ENOSPC.
ssize_t HostWrite(int fd, const uint8_t* bytes, std::size_t count, const WriteFaults& faults) {
  if (faults.Most != 0) count = std::min(count, faults.Most);
  if (faults.Room != nullptr && faults.Room->has_value()) {
    std::optional<int64_t>& room = *faults.Room;
    if (*room <= 0) {
      *faults.Met = true;
      errno = ENOSPC;
      return -1;
    }
    count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), *room));
  }
  const ssize_t written = ::write(fd, bytes, count);
  if (written > 0 && faults.Room != nullptr && faults.Room->has_value()) {
    **faults.Room -= written;
  }
  return written;
}

void WriteAll(int fd, const fs::path& path, const uint8_t* bytes, std::size_t count,
              const WriteFaults& faults) {
  while (count > 0) {
    ssize_t written = HostWrite(fd, bytes, count, faults);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path, errno);
    }
    if (written == 0) ThrowFileError(path, ENOSPC);
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void CloseOrThrow(int fd, const fs::path& path) {
  if (::close(fd) != 0 && errno != EINTR) ThrowFileError(path, errno);
}

// A name for a file being written in `directory` before it takes its place: this process's own
// (by its id) and numbered, so that a name left by a process that died is passed over.
fs::path ScratchName(const fs::path& directory, int attempt) {
  return directory /
         (".kelvor-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part");
}

class HostDosFile : public DosFile {
 public:
  HostDosFile(int fd, fs::path path, WriteFaults faults = {})
      : fd_(fd), path_(std::move(path)), faults_(faults) {}
  ~HostDosFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HostDosFile(const HostDosFile&) = delete;
  HostDosFile& operator=(const HostDosFile&) = delete;

  int32_t Read(uint8_t* buffer, int32_t count) override {
    RequireOpen();
    int32_t total = 0;
    while (total < count) {
      ssize_t got = ::read(fd_, buffer + total, static_cast<std::size_t>(count - total));
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowFileError(path_, errno);
      }
      if (got == 0) break;
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  void Write(const uint8_t* buffer, int32_t count) override {
    RequireOpen();
    if (count > 0) WriteAll(fd_, path_, buffer, static_cast<std::size_t>(count), faults_);
  }

  int32_t Size() override {
    RequireOpen();
    struct stat status;
    if (::fstat(fd_, &status) != 0) ThrowFileError(path_, errno);
    // A DOS size is 32 bits wide; a larger file cannot be described truthfully.
    if (status.st_size > std::numeric_limits<int32_t>::max()) ThrowFileError(path_, EFBIG);
    return static_cast<int32_t>(status.st_size);
  }

  void Close() override {
    RequireOpen();
    int fd = fd_;
    fd_ = -1;
    CloseOrThrow(fd, path_);
  }

 protected:
  void RequireOpen() const {
    if (fd_ < 0) ThrowFileError(path_, EBADF);
  }
  int Fd() const { return fd_; }
  const fs::path& Path() const { return path_; }

 private:
  int fd_;
  fs::path path_;
  WriteFaults faults_;
};

// A file that is written beside the one it replaces and takes its place only on Commit. On a file
// system with unnamed temporary files it has no name until then, so that a killed process leaves
// nothing behind; elsewhere it has a name that only this process could create (O_EXCL), removed
// again when the file is not kept. `target` is the path to reach the file by, `shown` the one to
// name it by.
class ReplacementFile final : public HostDosFile {
 public:
  // `console` hears why a replacement that took place may not last a power cut.
  ReplacementFile(int fd, fs::path target, fs::path shown, std::optional<fs::path> named,
                  Console& console, WriteFaults faults)
      : HostDosFile(fd, shown, faults), target_(std::move(target)), shown_(std::move(shown)),
        named_(named), console_(console) {}
  ~ReplacementFile() override { Discard(); }

  void Close() override {
    HostDosFile::Close();
    Discard();
  }

  void Commit() override {
    RequireOpen();
    // The permission bits of the file it replaces, as they are now, read from the name itself:
    // never the set-ID or sticky bits (an upload must not become a program that runs with
    // someone's rights), never a link's target's. A link under the name is replaced as it stands,
    // and the new file keeps the mode it was made with. Then the data on the disk before the name
    // points at them, so that a power cut leaves the old file or the whole new one.
    struct stat old;
    if (::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      // Its owner and group too, where this process may give them (as root, or a group of its
      // own): a replacement made by root must not take the file from its owner. The owner goes
      // first, since a change of owner clears set-ID bits the mode might be given.
      struct stat made;
      if (::fstat(Fd(), &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
          ::fchown(Fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
        ThrowFileError(shown_, errno);
      }
      if (::fchmod(Fd(), old.st_mode & kPermissionBits) != 0) ThrowFileError(shown_, errno);
    }
    if (::fsync(Fd()) != 0) ThrowFileError(shown_, errno);
    const fs::path placed = named_ ? *named_ : LinkIntoDirectory();
    if (::rename(placed.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      ::unlink(placed.c_str());
      named_.reset();
      ThrowFileError(shown_, error);
    }
    named_.reset();
    HostDosFile::Close();
    SyncDirectory();
  }

 private:
  // Gives the unnamed file a fresh name of its own in the target's directory.
  fs::path LinkIntoDirectory() {
    const std::string self = "/proc/self/fd/" + std::to_string(Fd());
    for (int attempt = 0;; ++attempt) {
      const fs::path name = ScratchName(target_.parent_path(), attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return name;
      }
      if (errno != EEXIST || attempt > 1000) ThrowFileError(shown_, errno);
    }
  }

  // Puts the new name on the disk. The file is in place whatever happens here, so a failure is
  // no file error, only a reason: until the system writes the directory by itself, a power cut
  // could still bring the old file back.
  void SyncDirectory() {
    const int fd = OpenRetrying(target_.parent_path(), O_RDONLY | O_DIRECTORY);
    const int error = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (error != 0) {
      console_.Reason(shown_.string() + " is replaced, but its directory could not be written to "
                      "the disk (" + std::strerror(error) + "): a power cut soon could still bring "
                      "the old file back");
    }
  }

  void Discard() {
    if (named_) ::unlink(named_->c_str());
    named_.reset();
  }

  static constexpr mode_t kPermissionBits = 0777;

  fs::path target_;
  fs::path shown_;
  std::optional<fs::path> named_;
  Console& console_;
};

// Whether this user may put another file in the place of `target`: a regular file they may write,
// in a directory where they may replace entries (a sticky directory lets only the owners of the
// file or the directory do that).
bool MayReplace(const fs::path& target) {
  struct stat file;
  if (::stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  const fs::path directory = target.parent_path();
  struct stat holder;
  if (::stat(directory.c_str(), &holder) != 0) return false;
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t user = ::geteuid();
  if ((holder.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user &&
      holder.st_uid != user) {
    return false;
  }
  return true;
}

// Appends `text` to the regular file the host reaches at `reached` (`shown` in a failure).
void AppendToFile(const fs::path& reached, const fs::path& shown, FileUse use,
                  std::string_view text) {
  const OpenedFile opened = OpenHostFile(reached, use);
  if (opened.Fd < 0) ThrowOpenFailure(shown, opened.Error);
  HostDosFile file(opened.Fd, shown);
  file.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  file.Close();
}

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OpenedFile OpenHostFile(const fs::path& path, FileUse use) {
  // Never waits at the open (a FIFO's open would wait for a writer or reader for ever, deaf to the
  // signals that end a run), never makes a terminal the controlling one.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool own = false;
  bool empty = false;
  switch (use) {
    case FileUse::SendData:
      flags |= O_RDONLY;
      break;
    case FileUse::ReadOwn:
      flags |= O_RDONLY | O_NOFOLLOW;
      break;
    case FileUse::CreateData:
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case FileUse::AppendOwn:
      flags |= O_WRONLY | O_APPEND | O_NOFOLLOW;
      own = true;
      break;
    case FileUse::AppendOrCreateOwn:
      flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
      own = true;
      break;
    case FileUse::EmptyOwn:
      // Emptied once it is known to be a regular file of its own, never by the open: not a
      // link's target, not a FIFO.
      flags |= O_WRONLY | O_CREAT | O_NOFOLLOW;
      own = true;
      empty = true;
      break;
  }
  // What the name shows is not opened when it is no regular file (a device under a name may
  // act on its open: /dev/ptmx makes a terminal); the descriptor's own kind decides after.
  struct stat named;
  const int looked = (flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &named)
                                                : ::stat(path.c_str(), &named);
  if (looked == 0 && S_ISLNK(named.st_mode)) return {-1, ELOOP};
  if (looked == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) return {-1, EINVAL};
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, errno};
  struct stat status;
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else if (own && status.st_nlink > 1) {
    error = EMLINK;
  } else if (empty && ::ftruncate(fd, 0) != 0) {
    error = errno;
  } else {
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

std::string OpenFailure(int error) {
  if (error == EINVAL) return "not a regular file";
  if (error == ELOOP) return "a symbolic link is in its place";
  if (error == EMLINK) return "it has another name too (a hard link), so it is not written";
  return std::strerror(error);
}

DosServices::DosServices(Console& console, std::vector<std::string> arguments,
                         std::filesystem::path current_directory, KeyWait key_wait)
    : console_(console),
      arguments_(std::move(arguments)),
      current_directory_(fs::absolute(current_directory).lexically_normal()),
      key_wait_(std::move(key_wait)) {
  // "/tmp/a/" normalises to "/tmp/a/" with an empty last part; drop it.
  if (current_directory_.has_relative_path() && current_directory_.filename().empty()) {
    current_directory_ = current_directory_.parent_path();
  }
  HoldCurrentDirectory();
}

DosServices::~DosServices() {
  if (directory_fd_ >= 0) ::close(directory_fd_);
}

void DosServices::HoldCurrentDirectory() {
  // The directory is held open and every name in it is reached through that descriptor, so that
  // a directory renamed or swapped for a link while the program runs does not send later files
  // somewhere else. Where the process's descriptors cannot be reached by path, names are looked
  // up by the directory's path as before.
  directory_fd_ = OpenRetrying(current_directory_, O_RDONLY | O_DIRECTORY);
  if (directory_fd_ < 0) return;
  const fs::path root = "/proc/self/fd/" + std::to_string(directory_fd_);
  struct stat held;
  struct stat reached;
  if (::fstat(directory_fd_, &held) == 0 && ::stat(root.c_str(), &reached) == 0 &&
      held.st_dev == reached.st_dev && held.st_ino == reached.st_ino) {
    reach_root_ = root;
  }
}

fs::path DosServices::Reach(const fs::path& shown) const {
  if (reach_root_.empty()) return shown;
  auto here = current_directory_.begin();
  auto part = shown.begin();
  for (; here != current_directory_.end(); ++here, ++part) {
    if (part == shown.end() || *part != *here) return shown;
  }
  fs::path reached = reach_root_;
  for (; part != shown.end(); ++part) {
    if (!part->empty()) reached /= *part;
  }
  return reached;
}

std::string DosServices::CurrentDirectory() {
  return DosForm(current_directory_);
}

void DosServices::WaitForKey() {
  if (key_wait_) key_wait_();
}

std::optional<fs::path> DosServices::HostPath(std::string_view name) const {
  // DOS names hold no control characters (a line's noise in a received name, say): no file by
  // such a name exists or can be made, as on DOS.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::nullopt;
  }
  DosName dos_name = SplitDosName(name);
  fs::path path = current_directory_;
  std::size_t first = 0;
  if (dos_name.Absolute) {
    // Compared in DOS form, so that a host name holding a backslash still counts as here.
    std::vector<std::string> here = SplitDosName(DosForm(current_directory_)).Components;
    bool inside_here = dos_name.Components.size() >= here.size() &&
                       std::equal(here.begin(), here.end(), dos_name.Components.begin(),
                                  [](const std::string& a, const std::string& b) {
                                    return SameIgnoringCase(a, b);
                                  });
    if (inside_here) {
      first = here.size();
    } else {
      path = current_directory_.root_path();
    }
  }
  for (std::size_t i = first; i < dos_name.Components.size(); ++i) {
    const std::string& component = dos_name.Components[i];
    if (component == "." || component == "..") {
      path /= component;
    } else {
      path /= MatchEntry(Reach(path), component);
    }
  }
  return path;
}

fs::path DosServices::HostPathOrThrow(std::string_view name) const {
  std::optional<fs::path> path = HostPath(name);
  if (!path) throw FileError(std::string(name.substr(0, name.find('\0'))) + ": invalid name");
  return *path;
}

std::optional<std::string> DosServices::ReadTextFile(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  if (!path) return std::nullopt;
  // A file that does not open (missing, no permission, a directory) is one the program does not
  // have: only a failure once it is open is an error of the run. Something else in its place (a
  // FIFO, a device, a link that someone else may have laid) is not read, and the reason says so.
  const OpenedFile opened = OpenHostFile(Reach(*path), FileUse::ReadOwn);
  const int fd = opened.Fd;
  if (fd < 0) {
    const int error = opened.Error;
    struct stat there;
    if ((error == EINVAL || error == ELOOP) && ::lstat(Reach(*path).c_str(), &there) == 0 &&
        !S_ISDIR(there.st_mode)) {
      console_.Reason(path->string() + " is not read: " + OpenFailure(error));
    }
    return std::nullopt;
  }
  HostDosFile file(fd, *path);
  // No honest argument or control file comes near this; a larger one is not taken into memory.
  constexpr std::size_t kLargestTextFileBytes = 1 << 20;
  std::string text;
  uint8_t buffer[4096];
  while (int32_t got = file.Read(buffer, sizeof buffer)) {
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    if (text.size() > kLargestTextFileBytes) {
      throw FileError(path->string() + ": larger than " +
                      std::to_string(kLargestTextFileBytes) + " bytes, too large to be read");
    }
  }
  file.Close();
  return text;
}

void DosServices::CreateTextFile(std::string_view name) {
  // Emptied in place rather than truncated by the open, so that nothing but a regular file of
  // this name is ever emptied: not a link's target, not a FIFO.
  fs::path path = HostPathOrThrow(name);
  const OpenedFile opened = OpenHostFile(Reach(path), FileUse::EmptyOwn);
  if (opened.Fd < 0) ThrowOpenFailure(path, opened.Error);
  CloseOrThrow(opened.Fd, path);
}

void DosServices::AppendTextLine(std::string_view name, std::string_view text) {
  const fs::path path = HostPathOrThrow(name);
  AppendToFile(Reach(path), path, FileUse::AppendOwn, std::string(text) + "\r\n");
}

std::unique_ptr<DosFile> DosServices::OpenForReading(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  if (!path) {
    last_failure_ = "no such file or directory";
    return nullptr;
  }
  // A directory, a device or a FIFO is no file to send, and is not waited on.
  const OpenedFile opened = OpenHostFile(Reach(*path), FileUse::SendData);
  if (opened.Fd < 0) {
    last_failure_ = OpenFailure(opened.Error);
    return nullptr;
  }
  return std::make_unique<HostDosFile>(opened.Fd, *path);
}

std::unique_ptr<DosFile> DosServices::CreateForWriting(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  if (!path) {
    last_failure_ = "not a name a file can have";
    return nullptr;
  }
  // A link placed under the name (a shared upload directory) must not carry the data elsewhere,
  // and a file that appeared since the caller looked is not ours to truncate.
  const fs::path reached = Reach(*path);
  const OpenedFile opened = CreateFaultMet() ? OpenedFile{-1, create_error_}
                                             : OpenHostFile(reached, FileUse::CreateData);
  if (opened.Fd < 0) {
    const int error = opened.Error;
    struct stat there;
    if (error == ELOOP) {
      last_failure_ = "a symbolic link is in its place";
    } else if (error == EEXIST && ::lstat(reached.c_str(), &there) == 0 &&
               S_ISDIR(there.st_mode)) {
      last_failure_ = std::strerror(EISDIR);
    } else if (error == EINVAL) {
      last_failure_ = "something that is not a regular file is in its place";
    } else {
      last_failure_ = std::strerror(error);
    }
    return nullptr;
  }
  return std::make_unique<HostDosFile>(
      opened.Fd, *path, WriteFaults{write_most_bytes_, &disk_room_bytes_, &fault_met_});
}

bool DosServices::CreateFaultMet() {
  if (create_error_ == 0) return false;
  fault_met_ = true;
  return true;
}

std::unique_ptr<DosFile> DosServices::CreateReplacement(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  if (!path) {
    last_failure_ = "not a name a file can have";
    return nullptr;
  }
  const fs::path target = Reach(*path);
  if (!MayReplace(target)) {
    last_failure_ = "not a file this user may replace";
    return nullptr;
  }
  const fs::path directory = target.parent_path();
  if (CreateFaultMet()) {
    last_failure_ = OpenFailure(create_error_);
    return nullptr;
  }
  int fd = OpenRetrying(directory, O_RDWR | O_TMPFILE);
  const WriteFaults faults{write_most_bytes_, &disk_room_bytes_, &fault_met_};
  if (fd >= 0) {
    return std::make_unique<ReplacementFile>(fd, target, *path, std::nullopt, console_, faults);
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    last_failure_ = std::strerror(errno);
    return nullptr;
  }
  // No unnamed files on this file system: a name that O_EXCL makes this process's alone.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path scratch = ScratchName(directory, attempt);
    const OpenedFile opened = OpenHostFile(scratch, FileUse::CreateData);
    if (opened.Fd >= 0) {
      return std::make_unique<ReplacementFile>(opened.Fd, target, *path, scratch, console_,
                                               faults);
    }
    if (opened.Error != EEXIST && opened.Error != ELOOP && opened.Error != EINVAL) {
      last_failure_ = OpenFailure(opened.Error);
      return nullptr;
    }
  }
  last_failure_ = "no scratch name left";
  return nullptr;
}

std::string DosServices::FullPath(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  if (!path) return std::string(name);
  const fs::path plain = path->lexically_normal();
  // A name in the held directory is told by where that directory is now, so that a DSZLOG line
  // names the directory the file went to even after the start directory was swapped.
  const fs::path held = HeldDirectoryPath();
  if (held == current_directory_) return plain.string();
  const fs::path inside = plain.lexically_relative(current_directory_);
  if (inside.empty() || *inside.begin() == "..") return plain.string();
  return (held / inside).lexically_normal().string();
}

fs::path DosServices::HeldDirectoryPath() const {
  struct stat held;
  struct stat named;
  if (reach_root_.empty() || ::fstat(directory_fd_, &held) != 0 ||
      (::stat(current_directory_.c_str(), &named) == 0 && SameIdentity(held, named))) {
    return current_directory_;
  }
  std::error_code error;
  const fs::path now = fs::read_symlink(reach_root_, error);
  if (error || !now.is_absolute()) return current_directory_;
  return now;
}

bool DosServices::Exists(std::string_view name) {
  const std::optional<fs::path> path = HostPath(name);
  if (!path) return false;
  const fs::path reached = Reach(*path);
  struct stat there;
  return ::stat(reached.c_str(), &there) == 0 && S_ISREG(there.st_mode) &&
         ::faccessat(AT_FDCWD, reached.c_str(), R_OK, AT_EACCESS) == 0;
}

bool DosServices::IsSameFile(std::string_view name, std::string_view host_path) {
  const std::optional<fs::path> path = HostPath(name);
  if (!path || host_path.empty()) return false;
  const fs::path reached = Reach(*path);
  const fs::path other{std::string(host_path)};
  // The file itself, where both names reach one (through links, bind mounts, another letter
  // case or a second name of the same file).
  struct stat mine;
  struct stat theirs;
  const bool other_there = ::stat(other.c_str(), &theirs) == 0;
  if (other_there && ((::stat(reached.c_str(), &mine) == 0 && SameIdentity(mine, theirs)) ||
                      (::lstat(reached.c_str(), &mine) == 0 && SameIdentity(mine, theirs)))) {
    return true;
  }
  // A file not made yet: the same name in the same directory, however the directory is reached.
  const fs::path my_directory = reached.parent_path();
  const fs::path their_directory = other.has_parent_path() ? other.parent_path() : fs::path(".");
  return SameIgnoringCase(reached.filename().string(), other.filename().string()) &&
         ::stat(my_directory.c_str(), &mine) == 0 &&
         ::stat(their_directory.c_str(), &theirs) == 0 && SameIdentity(mine, theirs);
}

std::string DosServices::HostFullPath(std::string_view host_path) {
  std::error_code error;
  const fs::path path{std::string(host_path)};
  fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal().string();
}

bool DosServices::HostEntryExists(std::string_view host_path) {
  if (host_path.empty() || host_path.find('\0') != std::string_view::npos) return false;
  struct stat status;
  return ::lstat(std::string(host_path).c_str(), &status) == 0;
}

bool DosServices::RemoveFile(std::string_view name) {
  std::optional<fs::path> path = HostPath(name);
  return path && ::unlink(Reach(*path).c_str()) == 0;
}

void DosServices::AppendToHostFile(std::string_view host_path, std::string_view text) {
  // A log that other programs read: appended to, created when missing, never written through a
  // link or into a FIFO.
  const fs::path path{std::string(host_path)};
  AppendToFile(path, path, FileUse::AppendOrCreateOwn, text);
}

std::vector<std::string> DosServices::FindFiles(std::string_view pattern) {
  if (pattern.find('\0') != std::string_view::npos) return {};
  const SearchPattern split = SplitSearchPattern(pattern);
  const std::string_view directory = split.Directory;
  const std::string_view name_pattern = split.Names;
  if (name_pattern.empty()) return {};

  std::optional<fs::path> directory_path = HostPath(directory);
  if (!directory_path) return {};
  const bool hidden_wanted = name_pattern.front() == '.';
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(Reach(*directory_path), error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.front() == '.' && !hidden_wanted) continue;
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    if (WildcardMatches(name_pattern, name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvor
