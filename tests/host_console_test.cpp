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

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_error.h"
#include "machine/host/host_key_wait.h"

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
  console.Finish(0);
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

// A reader that starts late and then reads slowly through a pipe loses nothing: what the pipe
// does not take waits, every write still returns at once, each drain (the machine's sleeps)
// hands over what fits, and the end waits for the rest. The reader is a child process that
// copies what it reads to a file.
TEST(HostConsoleTest, AReaderThatIsLateAndSlowLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char copy_path[] = "/tmp/kelvor-console-XXXXXX";
  const int copy = ::mkstemp(copy_path);
  ASSERT_GE(copy, 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(fds[1]);
    ::usleep(300'000);  // late
    char buffer[2048];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      if (::write(copy, buffer, static_cast<std::size_t>(got)) != got) ::_exit(2);
      ::usleep(1'000);  // slow: about 2 MB/s at most
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  ::close(copy);
  std::string shown_text;
  {
    HostConsole console(fds[1], -1);
    // A run's worth of console: a status line rewritten for every block, then the closing lines.
    for (int block = 0; block < 6000; ++block) {
      const std::string status = "\r" + std::to_string(block * 248) + " Bytes Transferred.   ";
      const auto before = std::chrono::steady_clock::now();
      console.Write(status);
      shown_text += status;
      EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50))
          << "a write held the run";
      if (block % 50 == 0) console.Drain();
    }
    console.WriteLine();
    console.WriteLine("Transfer Complete.");
    shown_text += "\r\nTransfer Complete.\r\n";
    EXPECT_GT(console.Backlogged(), 0u) << "the reader was not late: nothing was tested";
    console.Finish(HostConsole::kEndWaitMilliseconds);
    EXPECT_EQ(console.DroppedBytes(), 0u);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  std::ifstream in(copy_path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  ::unlink(copy_path);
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
  char path[] = "/tmp/kelvor-trace-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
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
