// The host program: one Program on the emulated PC, with the DOS services on the process's working
// directory, the console on standard output and the key wait on standard input.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos/dos_services.h"
#include "platform/host/host_console.h"
#include "platform/host/host_key_wait.h"
#include "platform/host/monotonic_clock.h"
#include "platform/pc/pc.h"
#include "session/program.h"

int main(int argc, char** argv) {
  // A closed standard output must show as a failed write (exit status 2), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) {
    std::fprintf(stderr, "kelvor: current directory: %s\n", error.message().c_str());
    return 2;
  }

  kelvor::HostConsole console;
  kelvor::DosServices dos(console, std::vector<std::string>(argv + 1, argv + argc), directory,
                          [] { kelvor::WaitForHostKey(); });
  // No host line is attached yet: the COM ports have UARTs but nothing on their far side.
  kelvor::MonotonicClock clock;
  kelvor::Pc pc(clock);
  kelvor::Program program(dos, pc);
  return program.Run();
}
