/*
 * Joins two machines to the ends of one cable and runs their programs under a shared clock. The
 * constructor attaches the ends, WireCable can move them to other ports, and Run hands both
 * programs to the virtual time, each wrapped in a wait if it is to start late.
 */
#include "machine/sim/simulation.h"

namespace kelvor::sim {

// Members are built in the order they are declared: the cable takes the address of time_ and the
// machines their clocks from it, so time_ must stay ahead of them.
Simulation::Simulation(CableOptions options, SimulationOptions setup)
    : setup_(std::move(setup)),
      cable_(std::move(options), &time_),
      a_(time_.Clock(Side::A), setup_.MachineA),
      b_(time_.Clock(Side::B), setup_.MachineB) {
  a_.AttachLine(setup_.ComA, &cable_.End(Side::A));
  b_.AttachLine(setup_.ComB, &cable_.End(Side::B));
}

void Simulation::WireCable(int com_a, int com_b) {
  // Detaching comes first: if a new port equals the old one, detaching afterwards would undo the
  // new connection.
  a_.AttachLine(setup_.ComA, nullptr);
  b_.AttachLine(setup_.ComB, nullptr);
  setup_.ComA = com_a;
  setup_.ComB = com_b;
  a_.AttachLine(com_a, &cable_.End(Side::A));
  b_.AttachLine(com_b, &cable_.End(Side::B));
}

void Simulation::Run(std::function<void()> a, std::function<void()> b) {
  // The machines are not brought up to date afterwards: their vectors may still name handlers
  // of programs that have ended.
  auto delayed = [](Pc& machine, uint64_t delay, std::function<void()> program) {
    // An empty program is passed on still empty; wrapped, it would look runnable and throw when
    // called.
    if (!program || delay == 0) return program;
    return std::function<void()>([&machine, delay, program = std::move(program)] {
      machine.WaitUntil(machine.ClockNanoseconds() + delay);
      program();
    });
  };
  time_.Run(delayed(a_, setup_.StartDelayNanosecondsA, std::move(a)),
            delayed(b_, setup_.StartDelayNanosecondsB, std::move(b)), setup_.TimeLimitNanoseconds);
}

}  // namespace kelvor::sim
