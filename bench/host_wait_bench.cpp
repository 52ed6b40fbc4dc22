// How true the host platform's millisecond wait keeps to the monotonic clock, and what it costs:
// a run of consecutive 1 ms waits on the emulated PC with nothing attached to its COM ports, timed
// by CLOCK_MONOTONIC and by the process's own CPU accounting. Prints key=value lines.
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/host/host_platform.h"

namespace {

double MonotonicSeconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double CpuSeconds() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int waits = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int milliseconds = argc > 2 ? std::atoi(argv[2]) : 1;
  if (waits <= 0 || milliseconds <= 0) {
    std::fprintf(stderr, "usage: host-wait-bench [WAITS] [MILLISECONDS]\n");
    return 2;
  }

  kelvor::HostEnvironment environment;
  // Every COM port gets a UART with nothing attached, whatever the caller's environment says.
  environment.Variable = [](const char* name) -> const char* {
    return std::string(name).starts_with("KELVOR_COM") ? "none" : std::getenv(name);
  };
  kelvor::HostPlatform platform(std::move(environment));
  kelvor::Pc& pc = platform.Machine();

  const double cpu_start = CpuSeconds();
  const double start = MonotonicSeconds();
  // Waits that end more than one extra millisecond late: the host woke the process too late
  // for the next wait to count on from the previous deadline.
  int late = 0;
  double late_excess = 0;
  double before = start;
  for (int i = 0; i < waits; ++i) {
    pc.Wait(milliseconds);
    const double after = MonotonicSeconds();
    const double excess = after - before - milliseconds / 1000.0;
    if (excess > 1e-3) {
      ++late;
      late_excess += excess;
    }
    before = after;
  }
  const double elapsed = before - start;
  const double cpu = CpuSeconds() - cpu_start;

  const double asked = static_cast<double>(waits) * milliseconds / 1000.0;
  std::printf(
      "waits=%d\nwait_ms=%d\nasked_s=%.6f\nelapsed_s=%.6f\ncpu_s=%.6f\nlate_waits=%d\nlate_excess_"
      "s=%.6f\n",
      waits, milliseconds, asked, elapsed, cpu, late, late_excess);
  return 0;
}
