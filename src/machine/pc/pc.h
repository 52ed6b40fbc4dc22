// The PC the serial link runs on: four COM positions with 8250/16450 UARTs, the master 8259, the
// interrupt vector table and flag, the BIOS data area, the heap, the termination-handler chain and
// the millisecond wait, all driven by one time source.
//
// Interrupts are delivered synchronously: whenever the interrupt flag is set and the 8259 has an
// unmasked request of higher priority than anything in service, the handler on vector 8 + IRQ
// runs at once (after EnableInterrupts, before DisableInterrupts, after an I/O access, and at each
// moment something falls due while the program waits), with the flag cleared as on interrupt entry
// and set again after it returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "machine/pc/fossil_driver.h"
#include "machine/pc/heap_budget.h"
#include "machine/pc/line.h"
#include "machine/pc/pic_8259.h"
#include "machine/pc/time_source.h"
#include "machine/pc/uart_8250.h"
#include "platform/hardware.h"
#include "platform/pc_hardware.h"

namespace kelvor {

struct PcOptions {
  // Which of the four COM positions have a UART. A position without one reads FFh.
  std::array<bool, kComPositions> UartInstalled{true, true, true, true};
  // The BIOS data area's list of COM base ports (words at 400h to 406h). When not given, the
  // BIOS lists the installed UARTs in the order it probes them, then zeros, as a real one does.
  std::optional<std::array<uint16_t, kComPositions>> BiosComPorts;
  uint32_t HeapBytes = 320 * 1024;
  // The 8259 mask as the BIOS leaves it: the COM lines (3 and 4) masked.
  uint8_t PicMask = 0xB8;
  // The divisor and framing the UARTs hold when the program starts (9600 bit/s, 8N1).
  LineSettings UartSettings{12, 0x03};
  // A resident FOSSIL driver answering INT 14h; none when not given.
  std::optional<FossilDriverOptions> Fossil;
  // How long the program's own work takes between the critical sections it enters (each CLI
  // outside an interrupt handler costs this much of the clock). 0, the usual, runs the program
  // in no time; more than a character time lets a line that never pauses outrun it, as a fast
  // line outruns a slow host.
  uint64_t CriticalSectionNanoseconds = 0;
  // Events of the hardware (a character sent, a modem line sampled) that fall due within this
  // time of the time source's present are served at once, each at its own moment of the
  // machine's clock, which then runs ahead of the time source by this much at most. 0, the
  // simulation's, sleeps to every event; on a host a paced line would otherwise wake it for
  // every character it sends.
  uint64_t GatherEventsNanoseconds = 0;
};

class Pc final : public Hardware {
 public:
  explicit Pc(TimeSource& time, PcOptions options = {});
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // --- Hardware ---
  uint8_t InPort(uint16_t address) override;
  void OutPort(uint16_t address, uint8_t value) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  uint16_t ReadBiosWord(uint16_t physical_address) override;
  Routine GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, Routine handler) override;
  void Interrupt14(Int14Registers& registers) override;
  uint32_t LargestFreeBlock() override;
  uint8_t* HeapAllocate(uint16_t size) override;
  void HeapFree(uint8_t* block, uint16_t size) override;
  Routine GetExitHandler() override;
  void SetExitHandler(Routine handler) override;
  void RunExitHandlers() override;
  void Wait(int32_t milliseconds) override;
  int32_t WaitFor(int32_t milliseconds, const WakeTest& ready) override;
  bool WaitForNanoseconds(uint64_t nanoseconds, const WakeTest& ready) override;
  uint64_t ClockNanoseconds() override;
  std::string LineTrouble(int com) override;
  bool LineEnded(int com) override;
  bool Tracing() const override { return static_cast<bool>(trace_); }
  void Trace(std::string_view event) override;

  // --- Wiring and inspection ---
  // Wires COM `com` (1 to 4) to `line`, which is not owned and must outlive the wiring; null
  // wires it to nothing. Does nothing for a position without a UART.
  void AttachLine(int com, Line* line);
  // Called the first time the program reaches COM `com`'s registers or looks up its entry in the
  // BIOS list, before that access is served, so that a host opens only the line of the port a
  // run uses. It may attach a line, set the registers as a BIOS would have left them, or take the
  // UART away.
  void SetFirstReach(std::function<void(int com)> reach) { first_reach_ = std::move(reach); }
  // Where the trace goes: each event as one line, "   1234.567 EVENT" (the machine's clock in
  // milliseconds since the machine was built, then the event), without a line end. Null: none.
  void SetTrace(std::function<void(std::string_view line)> sink) { trace_ = std::move(sink); }
  // The time source's moment the machine was built: the trace's zero.
  uint64_t BuiltAt() const { return built_at_; }
  // Takes the UART of COM `com` away: the position reads FFh from now on, as one without a chip,
  // and the BIOS list no longer holds its base port.
  void RemoveUart(int com);
  // What LineTrouble says for COM `com` while no line of its own says more.
  void SetLineTrouble(int com, std::string trouble);
  // The UART at COM `com` (1 to 4), or null when the position has none.
  Uart8250* Uart(int com);
  const Pic8259& Pic() const { return pic_; }
  HeapBudget& Heap() { return heap_; }
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  void SetBiosWord(uint16_t physical_address, uint16_t value);
  // The resident INT 14h service (a FOSSIL driver). Without one, INT 14h returns the registers
  // as they were, as an unclaimed vector does.
  void SetInterrupt14(std::function<void(Int14Registers&)> service) { int14_ = std::move(service); }
  // Loads the resident FOSSIL driver and puts it on INT 14h (replacing any service there).
  void InstallFossilDriver(FossilDriverOptions options = {});
  // The resident FOSSIL driver, or null when none was loaded.
  FossilDriver* ResidentFossil() { return fossil_.get(); }
  // One wait for all the steps, whose deadlines fall where the steps' own would: the host sleeps
  // a silence out instead of waking every step. `stop` is tested whenever something happened and
  // confirmed at the end of the step it was seen in.
  int32_t WaitSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                    const WakeTest& stop) override;
  int32_t WaitWholeSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                         const WakeTest& stop) override;
  // Waits, serving interrupts, until the machine's clock reads `nanoseconds` (returns at once
  // when it has passed).
  void WaitUntil(uint64_t nanoseconds);
  // The machine's present as it last caught up with its time source (ClockNanoseconds catches
  // up first).
  uint64_t Now() const { return now_; }
  // Brings the serial hardware up to the time source's present, serving every interrupt at the
  // moment it falls due. Every I/O access does this first, so a program sees what has arrived
  // without waiting.
  void Synchronize();

 private:
  struct ComPosition {
    std::unique_ptr<Uart8250> Chip;
    uint8_t Irq = 0;
    uint16_t Base = 0;
    // What is attached; null for nothing (the chip sees no_line_).
    Line* Attached = nullptr;
    // The program has reached its registers (see SetFirstReach).
    bool Reached = false;
    // What LineTrouble says while the attached line says nothing.
    std::string Trouble;
  };
  // A chip with nothing attached and nothing to send has nothing that can fall due: its state
  // moves only when the program touches its registers, which bring it up to date themselves.
  static bool AtRest(const ComPosition& position) {
    return position.Attached == nullptr && !position.Chip->state().Shifting;
  }

  Uart8250* Decode(uint16_t address, uint8_t& offset);
  // The first reach of the position at `index` (see SetFirstReach); later ones do nothing.
  void Reach(int index);
  // A word of the BIOS data area as it is stored, without reaching for a port.
  uint16_t StoredBiosWord(uint16_t physical_address) const;
  void AdvanceUarts(uint64_t now);
  // The next moment after the present at which a chip has something to do, or
  // kNeverNanoseconds.
  uint64_t NextEvent();
  uint8_t IrqRequests() const {
    uint8_t requests = 0;
    for (const IrqSource& source : irq_sources_) {
      if (source.Chip->InterruptOut()) requests = static_cast<uint8_t>(requests | source.Bit);
    }
    return requests;
  }
  // Runs the handler of every interrupt that the processor would take now. Asked after every
  // port access, where nearly always nothing is due.
  void DeliverInterrupts() {
    if (interrupts_enabled_ && pic_.PendingIrq(IrqRequests()) >= 0) ServeInterrupts();
  }
  void ServeInterrupts();
  // Where a wait that begins now counts from: the end of the wait before it, when the machine
  // went straight on from there, so that a run of waits keeps to the clock.
  uint64_t WaitStart() const;
  // Notes where a wait ended: early (`deadline` not reached) or at its deadline.
  void EndWait(uint64_t deadline, bool early);
  // How a step of SleepSteps ends: early once `ready` holds (WaitSteps), or only when its time
  // has run out (WaitWholeSteps).
  enum class StepEnd : uint8_t { kEarlyOnReady, kWhole };
  // One wait for a whole loop of steps, whose deadlines fall where the steps' own would.
  int32_t SleepSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                     const WakeTest& stop, StepEnd ends);
  // Sleeps from event to event until `deadline`, or until `ready` holds after one; true then.
  bool RunUntil(uint64_t deadline, const WakeTest& ready);
  // Serves every event due by `moment` in its turn and brings the machine's clock there (a
  // moment already past leaves it where it is).
  void CatchUpTo(uint64_t moment);

  TimeSource& time_;
  uint64_t now_;
  // Where the last wait ended, so that a run of short waits keeps to the clock instead of adding
  // up each one's lateness.
  uint64_t last_wait_end_;
  // How late the time source woke the machine from the last wait that ran to its deadline: a
  // host that was busy elsewhere. The next wait still counts from that deadline, so the waits
  // after it make up for the delay instead of adding it to every timeout.
  uint64_t wake_lateness_ = 0;
  std::array<ComPosition, kComPositions> com_;
  // Where each position's interrupt output goes, read at every port access: the chip (a chip
  // that never requests where none is installed) and its IRQ line's bit.
  struct IrqSource {
    const Uart8250* Chip = nullptr;
    uint8_t Bit = 0;
  };
  Uart8250 absent_chip_;
  std::array<IrqSource, kComPositions> irq_sources_{};
  NoLine no_line_;
  Pic8259 pic_;
  bool interrupts_enabled_ = true;
  bool synchronizing_ = false;
  // Counts what can change the hardware's course apart from its own reads: a port written, a
  // line attached, a sleep (during which the far end of a line acts). Catching up again at the
  // moment the machine last settled, with nothing of these since, would find nothing to do, and
  // a busy driver (CLI, a read, STI) asks for that all the time.
  uint64_t changes_ = 0;
  std::optional<uint64_t> settled_at_;
  uint64_t settled_changes_ = 0;
  // How many handlers are running inside one another now.
  int handler_depth_ = 0;
  std::array<Routine, 256> vectors_{};
  std::array<uint8_t, 0x100> bios_data_{};
  std::function<void(Int14Registers&)> int14_;
  std::function<void(int)> first_reach_;
  std::function<void(std::string_view)> trace_;
  uint64_t built_at_ = 0;
  HeapBudget heap_;
  uint64_t critical_section_nanoseconds_;
  uint64_t gather_events_nanoseconds_;
  Routine exit_handler_;
  // Last, so that it goes first and gives back its vectors while the machine is whole.
  std::unique_ptr<FossilDriver> fossil_;
};

}  // namespace kelvor
