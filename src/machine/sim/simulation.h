// Two simulated PCs joined by a null-modem cable under one virtual clock, each running its own
// program on its own thread, one at a time. The same options and programs give the same wire
// log, byte for byte and nanosecond for nanosecond.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/pc/pc.h"
#include "machine/sim/cable.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/virtual_time.h"
#include "machine/sim/wire_log.h"

namespace kelvor::sim {

struct SimulationOptions {
  // The COM port (1 to 4) each machine has the cable on.
  int ComA = 1;
  int ComB = 1;
  PcOptions MachineA;
  PcOptions MachineB;
  // A program that sleeps past this much virtual time fails with TimeLimitExceeded (0: never).
  uint64_t TimeLimitNanoseconds = 4ull * 3600 * 1'000'000'000;
  // How long after the start of the run each machine's program starts: its machine runs on
  // meanwhile (what arrives reaches its UART), as a PC does whose caller starts the program late.
  uint64_t StartDelayNanosecondsA = 0;
  uint64_t StartDelayNanosecondsB = 0;
};

class Simulation {
 public:
  explicit Simulation(CableOptions options = {}, SimulationOptions setup = {});
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  Pc& A() { return a_; }
  Pc& B() { return b_; }
  Pc& Machine(Side side) { return side == Side::A ? a_ : b_; }

  // Moves the cable to COM `com_a` on A and `com_b` on B (1 to 4); the old ports are left with
  // nothing attached.
  void WireCable(int com_a, int com_b);

  // Runs a on A and b on B, each on its own thread, one at a time under virtual time; returns
  // when both have returned and rethrows the first exception either let out. An empty function
  // runs nothing on that machine: its hardware stays as it is (a UART left with DTR up still
  // gives the other end carrier). A machine must be driven only from its own program.
  void Run(std::function<void()> a, std::function<void()> b);
  // Runs a on A alone.
  void Run(std::function<void()> a) { Run(std::move(a), {}); }

  const WireLog& Log() const { return cable_.Log(); }
  uint64_t NowNanoseconds() const { return time_.Now(); }
  double VirtualSeconds() const { return static_cast<double>(time_.Now()) / 1e9; }

 private:
  SimulationOptions setup_;
  VirtualTime time_;
  Cable cable_;
  Pc a_;
  Pc b_;
};

}  // namespace kelvor::sim
