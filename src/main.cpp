// The host program: one Program on the emulated PC, whose COM ports are wired to the host lines
// that KELVOR_COM1 to KELVOR_COM4 name, with the DOS services on the process's working directory.
// KELVOR_FOSSIL=1 runs it on the FOSSIL back end, with the resident driver loaded. Long options
// in front of the DOS-style arguments (--help, --version, --comN=, --fossil) are read first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "machine/dos/dos_services.h"
#include "machine/host/command_line.h"
#include "machine/host/host_console.h"
#include "machine/host/host_platform.h"
#include "machine/host/termination_signals.h"
#include "session/program.h"
#include "session/startup.h"

namespace {

// Help and version go to standard output; a failed write there is a failed run.
int Print(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 2;
}

// Standard input, output and error that were closed by whoever started the program are opened on
// /dev/null, before anything else opens a file: otherwise the first file opened takes descriptor
// 0, 1 or 2 and the console's text, or a line's data, would be written into it.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenStandardDescriptors()) return 2;
  const kelvor::CommandLine command_line =
      kelvor::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (command_line.What) {
    case kelvor::CommandLine::Action::Help:
      return Print(kelvor::UsageText());
    case kelvor::CommandLine::Action::Version:
      return Print(kelvor::VersionText());
    case kelvor::CommandLine::Action::UsageError:
      std::fputs(kelvor::UsageErrorText(command_line.Error).c_str(), stderr);
      return 2;
    case kelvor::CommandLine::Action::Run:
      break;
  }

  // A closed standard output must show as a failed write (exit status 2), and a peer that went
  // away as a lost carrier, not kill the process. A file-size limit (ulimit -f) makes the write
  // that crosses it fail with its reason, as a full disk does, instead of killing the process
  // with the serial device left raw. While the platform stands, its termination signals tell
  // these from the same signals sent by another process, which end the run, unless whoever
  // started the program ignored them: those stay ignored, and are noted before they are set here.
  std::vector<int> ignored_at_start;
  for (int number : {SIGPIPE, SIGXFSZ}) {
    struct sigaction found {};
    if (::sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) {
      ignored_at_start.push_back(number);
    }
    std::signal(number, SIG_IGN);
  }

  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) {
    kelvor::WriteReasonLine(2, "current directory: " + error.message());
    return 2;
  }

  // Whether a diagnostic may go to standard error, which a line may be using.
  bool error_stream_free = true;
  try {
    kelvor::HostEnvironment environment = kelvor::WithVariables(
        kelvor::HostEnvironment::OfProcess(), command_line.Variables);
    environment.Quiet = command_line.Verbosity == 0;
    environment.IgnoredAtStart = ignored_at_start;
    const bool use_fossil = kelvor::FossilRequested(environment.Variable("KELVOR_FOSSIL"));
    const char* dsz_log = environment.Variable("DSZLOG");
    const std::string dsz_log_path = dsz_log != nullptr ? dsz_log : "";
    // The trace is opened by the rule every file of the run is opened by.
    environment.OpenOwnFile = [](const std::string& path, std::string& failure) {
      const kelvor::OpenedFile opened = kelvor::OpenHostFile(path, kelvor::FileUse::EmptyOwn);
      if (opened.Fd < 0) failure = kelvor::OpenFailure(opened.Error);
      return opened.Fd;
    };
    kelvor::HostPlatform platform(std::move(environment));
    error_stream_free = !platform.ErrorStreamIsLine();
    // The FOSSIL back end finds its driver resident, as one loaded before the program would be.
    if (use_fossil) platform.Machine().InstallFossilDriver();
    kelvor::DosServices dos(platform.GetConsole(), command_line.DosArguments,
                            directory, [&platform] { platform.WaitForKey(); });
    kelvor::Program program(dos, platform.Machine(),
                            {.UseFossil = use_fossil,
                             .DszLog = dsz_log_path,
                             .OwnHostFiles = platform.OwnFiles(),
                             .KeepNames = command_line.KeepNames,
                             .Verbosity = command_line.Verbosity,
                             .PacedPorts = platform.PacedLines()});
    return program.Run();
  } catch (const kelvor::TerminationSignal& signal) {
    // The termination handlers have run and every line is back as it was.
    return signal.ExitStatus();
  } catch (const std::exception& error) {
    // Caught, so that unwinding runs the clean-up an uncaught one would skip: the termination
    // handlers have run and the platform has put every line back as it found it.
    // Without allocating: the error may be that memory ran out.
    if (error_stream_free) std::fprintf(stderr, "kelvor: internal error: %s\n", error.what());
    return 2;
  } catch (...) {
    if (error_stream_free) std::fprintf(stderr, "kelvor: internal error: unknown exception\n");
    return 2;
  }
}
