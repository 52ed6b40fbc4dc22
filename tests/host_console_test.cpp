// The host's console on standard output and its key wait on standard input, on pipes and on a
// pseudo-terminal.
#include "machine/host/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_error.h"
#include "machine/host/host_key_wait.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    CloseRead();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  // What is waiting in the pipe now.
  std::string Drain() const {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(HostConsoleTest, WritesTheTextAsGiven) {
  Pipe pipe;
  HostConsole console(pipe.Write());
  console.WriteLine("Kelvor Send Session Beginning.");
  console.Write("Synchronizing\r");
  console.WriteLine();
  EXPECT_EQ(pipe.Drain(), "Kelvor Send Session Beginning.\r\nSynchronizing\r\r\n");
}

// Standard error shows a reason as every name is shown: whatever a reason carries (a host's
// message naming a path), a terminal gets no command from it, and escaped text stays as it is.
TEST(HostConsoleTest, AReasonReachesStandardErrorOnlyAsPrintableText) {
  Pipe out;
  Pipe reasons;
  HostConsole console(out.Write(), reasons.Write());
  console.Reason("/tmp/A\x1B]2;owned\x07\x1B[2J.TXT: No space left on device");
  console.Reason("\x9B" "2J and \xC2\x9B" "2J in C:\\TMP\\Загрузки ß");
  console.Reason("already shown: A\\x1B[2J.TXT");
  EXPECT_EQ(reasons.Drain(),
            "kelvor: /tmp/A\\x1B]2;owned\\x07\\x1B[2J.TXT: No space left on device\n"
            "kelvor: \\x9B2J and \\xC2\\x9B2J in C:\\TMP\\Загрузки ß\n"
            "kelvor: already shown: A\\x1B[2J.TXT\n");
  EXPECT_EQ(out.Drain(), "");
}

TEST(HostConsoleTest, AFailedWriteIsAFileError) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  Pipe pipe;
  pipe.CloseRead();
  HostConsole closed(pipe.Write());
  EXPECT_THROW(closed.WriteLine("lost"), FileError);

  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  HostConsole disk_full(full);
  EXPECT_THROW(disk_full.Write("lost"), FileError);
  ::close(full);
}

TEST(HostKeyWaitTest, DoesNotWaitWhenInputIsNoTerminal) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.Write(), "x", 1), 1);
  WaitForHostKey(pipe.Read());
  EXPECT_EQ(pipe.Drain(), "x") << "the key wait read from a pipe";
}

// A key, Ctrl-C included, ends the wait; the terminal is as it was afterwards. Should the wait not
// take the key, the alarm ends the test binary instead of letting it hang.
TEST(HostKeyWaitTest, TakesOneKeyAtATerminalAndRestoresIt) {
  for (const std::string key : {"x", "\x03", "\x1b[A"}) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    // The terminal may take in the typed-ahead key before or after the wait switches to raw mode.
    // With signal characters on, a Ctrl-C taken in first would become a signal instead of a key,
    // so the terminal starts with them off (still line-buffered, as a shell leaves it).
    before.c_lflag &= static_cast<tcflag_t>(~ISIG);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(::write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    ::alarm(20);
    WaitForHostKey(slave);
    ::alarm(0);
    termios after;
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "key " << static_cast<int>(key[0]);
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "key " << static_cast<int>(key[0]);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << "key " << static_cast<int>(key[0]);
    ::close(master);
    ::close(slave);
  }
}

// The end's wait on the test's own clock: each wait lets the time asked for pass, in which a
// reader takes `rate` bytes a second from the pipe, up to `reads` bytes in all; a signal comes at
// `signal_at` (never when 0).
class SteppedReader final : public ConsoleEndWait {
 public:
  SteppedReader(const Pipe& pipe, uint64_t rate, std::size_t reads, uint64_t signal_at)
      : pipe_(pipe), rate_(rate), reads_(reads), signal_at_(signal_at) {}

  uint64_t NowMilliseconds() override { return now_; }
  Outcome Wait(int, int, int milliseconds) override {
    if (signal_at_ != 0 && now_ + static_cast<uint64_t>(milliseconds) >= signal_at_) {
      now_ = signal_at_;
      return Outcome::Interrupted;
    }
    now_ += static_cast<uint64_t>(milliseconds);
    const std::size_t due = std::min<std::size_t>(reads_, rate_ * now_ / 1000);
    char buffer[4096];
    bool took = false;
    while (read_.size() < due) {
      const ssize_t got =
          ::read(pipe_.Read(), buffer, std::min(sizeof buffer, due - read_.size()));
      if (got <= 0) break;
      read_.append(buffer, static_cast<std::size_t>(got));
      last_read_at_ = now_;
      took = true;
    }
    return took ? Outcome::Room : Outcome::TimeUp;
  }
  const std::string& Read() const { return read_; }
  uint64_t LastReadAt() const { return last_read_at_; }

 private:
  const Pipe& pipe_;
  uint64_t rate_;
  std::size_t reads_;
  uint64_t signal_at_;
  uint64_t now_ = 0;
  uint64_t last_read_at_ = 0;
  std::string read_;
};

// A run's console of `total` bytes, a status line rewritten for every block: what the pipe does
// not take waits in the backlog.
std::string FillConsole(HostConsole& console, std::size_t total) {
  std::string text;
  for (int block = 0; text.size() < total; ++block) {
    const std::string status = "\r" + std::to_string(block * 248) + " Bytes Transferred.   ";
    console.Write(status);
    text += status;
  }
  return text;
}

// The end waits for as long as the console keeps taking text, however slowly, and no longer than
// its limit in all; a console that takes nothing for the quiet time, or a signal, ends it, and
// what is left then is dropped and counted. A reader that takes less than the pipe's page frees
// no room for a write, and still counts as taking text.
TEST(HostConsoleTest, TheEndWaitsWhileTheConsoleKeepsTakingText) {
  constexpr uint64_t kQuiet = HostConsole::kEndQuietMilliseconds;
  constexpr uint64_t kLimit = HostConsole::kEndWaitLimitMilliseconds;
  const struct {
    const char* name;
    std::size_t text;   // console text of the run
    uint64_t rate;      // the reader's bytes a second
    std::size_t reads;  // how much the reader reads before it stops
    uint64_t signal_at;
    bool all_read;
    uint64_t ends_at;  // 0: at the last read and the quiet time after it
  } cases[] = {
      // 40 000 bytes at 200 bytes/s: 200 s, twenty times the quiet time.
      {"a slow reader", 40'000, 200, SIZE_MAX, 0, true, 0},
      {"a reader slower than a page in the quiet time", 12'000, 100, SIZE_MAX, 0, true, 0},
      {"a reader that stops", 40'000, 2'000, 10'000, 0, false, 0},
      {"a reader nobody is", 40'000, 0, 0, 0, false, kQuiet},
      {"a reader slower than the whole wait allows", 200'000, 200, SIZE_MAX, 0, false, kLimit},
      {"a signal while the reader reads", 40'000, 200, SIZE_MAX, 7'500, false, 7'500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    // Two pages: the room a reader frees comes a page (4096 bytes) at a time.
    ASSERT_GT(::fcntl(pipe.Write(), F_SETPIPE_SZ, 8192), 0);
    HostConsole console(pipe.Write(), -1);
    const std::string text = FillConsole(console, c.text);
    ASSERT_GT(console.Backlogged(), 0u);
    SteppedReader reader(pipe, c.rate, c.reads, c.signal_at);
    console.Finish(reader, pipe.Write());
    EXPECT_EQ(console.Backlogged(), 0u);
    const std::string shown = reader.Read() + pipe.Drain();
    EXPECT_EQ(shown.size() + console.DroppedBytes(), text.size());
    EXPECT_TRUE(text.compare(0, shown.size(), shown) == 0) << "the text arrived changed";
    if (c.all_read) {
      EXPECT_EQ(console.DroppedBytes(), 0u);
      // All of it was written; the pipe's last page is left for the reader after the run.
      EXPECT_GE(reader.Read().size() + 8192, text.size());
      EXPECT_GT(reader.NowMilliseconds(), kQuiet) << "the reader was not slow: nothing was tested";
    } else {
      EXPECT_GT(console.DroppedBytes(), 0u);
      EXPECT_EQ(reader.NowMilliseconds(), c.ends_at != 0 ? c.ends_at : reader.LastReadAt() + kQuiet);
    }
  }
}

// Nobody reads the console: what the backlog cannot hold is dropped and counted instead of
// holding the run inside a write, and so is what is still waiting when the end's wait is up; the
// count is said on the reason stream once it is asked for.
TEST(HostConsoleTest, AConsoleNobodyReadsDropsTextInsteadOfHoldingTheRun) {
  Pipe out;
  Pipe reasons;
  HostConsole console(out.Write(), reasons.Write());
  const std::string line(100, 'x');
  std::size_t offered = 0;
  // Far more than any pipe and the backlog hold; every write returns.
  for (int i = 0; i < 20'000; ++i) {
    console.Write(line);
    offered += line.size();
  }
  EXPECT_EQ(console.Backlogged(), HostConsole::kBacklogLimitBytes);
  EXPECT_GT(console.DroppedBytes(), 0u);
  SteppedReader nobody(out, 0, 0, 0);
  console.Finish(nobody);
  EXPECT_EQ(nobody.NowMilliseconds(), uint64_t{HostConsole::kEndQuietMilliseconds});
  EXPECT_EQ(console.Backlogged(), 0u);
  const std::size_t shown = out.Drain().size();
  EXPECT_EQ(shown + console.DroppedBytes(), offered);
  console.NoteDroppedText();
  EXPECT_EQ(reasons.Drain(), "kelvor: the console took no more text for a while: " +
                                 std::to_string(offered - shown) +
                                 " bytes of it were not shown\n");
  console.Write("after\r\n");
  EXPECT_EQ(out.Drain(), "after\r\n") << "once drained, the console shows text again";
}

// The host's own wait ends on a signal, however long the console would still be waited for.
TEST(HostConsoleTest, TheHostsEndWaitEndsOnASignal) {
  Pipe out;
  Pipe signal;
  ASSERT_GT(::fcntl(out.Write(), F_SETPIPE_SZ, 4096), 0);
  HostConsole console(out.Write(), -1);
  FillConsole(console, 20'000);
  ASSERT_GT(console.Backlogged(), 0u);
  ASSERT_EQ(::write(signal.Write(), "x", 1), 1);
  HostConsoleEndWait host;
  EXPECT_EQ(host.Wait(out.Write(), signal.Read(), 3'600'000),
            ConsoleEndWait::Outcome::Interrupted);
  console.Finish(signal.Read());
  EXPECT_EQ(console.Backlogged(), 0u);
  EXPECT_GT(console.DroppedBytes(), 0u);
  const int64_t unread = UnreadBytes(out.Write());
  EXPECT_GT(unread, 0);
  EXPECT_EQ(unread, static_cast<int64_t>(out.Drain().size()));
}

// A reader that starts late and then reads slowly through a pipe loses nothing: what the pipe
// does not take waits, every write returns while nobody reads (the reader starts only once they
// all returned), each drain (the machine's sleeps) hands over what fits, and the end waits for
// the rest. The reader is a child process that copies what it reads to a file.
TEST(HostConsoleTest, AReaderThatIsLateAndSlowLosesNothing) {
  test::TemporaryDirectory directory;
  const std::string copy_path = (directory.Path() / "console copy").string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const int copy = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(copy, 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(fds[1]);
    ::close(go[1]);
    char start;
    if (::read(go[0], &start, 1) != 1) ::_exit(3);  // late: until every write returned
    char buffer[2048];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      if (::write(copy, buffer, static_cast<std::size_t>(got)) != got) ::_exit(2);
      ::usleep(1'000);  // slow
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  ::close(go[0]);
  ::close(copy);
  std::string shown_text;
  {
    HostConsole console(fds[1], -1);
    // A run's worth of console: a status line rewritten for every block, then the closing lines.
    // Should a write wait for the reader, it would wait forever: the reader has not begun.
    for (int block = 0; block < 6000; ++block) {
      const std::string status = "\r" + std::to_string(block * 248) + " Bytes Transferred.   ";
      console.Write(status);
      shown_text += status;
      if (block % 50 == 0) console.Drain();
    }
    console.WriteLine();
    console.WriteLine("Transfer Complete.");
    shown_text += "\r\nTransfer Complete.\r\n";
    EXPECT_GT(console.Backlogged(), 0u) << "the pipe took it all: nothing was tested";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    console.Finish();
    EXPECT_EQ(console.DroppedBytes(), 0u);
  }
  ::close(fds[1]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(copy_path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str().size(), shown_text.size());
  EXPECT_TRUE(read.str() == shown_text) << "the text arrived changed or out of order";
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// A trace nobody reads (a pipe that is full) never holds the writer: lines it does not take are
// dropped and counted, every line that lands is whole, and the end says what was lost.
TEST(HostTraceTest, ATraceNobodyReadsDropsWholeLinesAndSaysSo) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  HostTrace trace(fds[1], "on standard error");
  const std::string line(300, 'x');
  for (int i = 0; i < 100; ++i) trace.WriteLine(std::to_string(i) + " " + line);
  const std::string loss = trace.Close();
  EXPECT_NE(loss.find("the trace on standard error took no more text for a while: "),
            std::string::npos) << loss;
  std::string landed;
  char buffer[8192];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) landed.append(buffer, got);
  ::close(fds[0]);
  ASSERT_FALSE(landed.empty());
  EXPECT_LE(landed.size(), 4096u);
  // What landed is whole lines, however far the last one got.
  std::size_t start = 0;
  while (start < landed.size()) {
    const std::size_t end = landed.find('\n', start);
    if (end == std::string::npos) break;  // the line the pipe cut off, which nothing follows
    const std::string got_line = landed.substr(start, end - start);
    if (!got_line.empty()) {
      EXPECT_EQ(got_line.substr(got_line.find(' ') + 1), line);
    }
    start = end + 1;
  }
}

// A trace on a file that crosses the file-size limit ends there and says why.
TEST(HostTraceTest, ATraceCutShortByALimitSaysSo) {
  test::TemporaryDirectory directory;
  const std::string path = (directory.Path() / "trace ü.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string loss;
  {
    HostTrace trace(fd, "trace.txt");
    for (int i = 0; i < 50; ++i) trace.WriteLine(std::string(99, 'y'));
    loss = trace.Close();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(loss, "the trace trace.txt was cut short: File too large; 4000 bytes of it were not "
                  "written");
}

}  // namespace
}  // namespace kelvor
