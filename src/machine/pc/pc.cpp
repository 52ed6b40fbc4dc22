#include "machine/pc/pc.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kelvor {

namespace {

// A wait that starts this soon after the previous one ended counts from that end, so that time
// spent between consecutive short waits (and a host's lateness in waking) does not accumulate.
constexpr uint64_t kWaitChainSlackNanoseconds = 2 * kNanosecondsPerMillisecond;
// Handlers that end the interrupt with the request still raised are entered again at once,
// nested or one after the other, without end. Far more than eight priority levels can nest, and
// far more than any handler needs to be entered again with no time passing.
constexpr int kInterruptStormDepth = 64;
constexpr int kInterruptStormRepeats = 10'000;

// Clears a flag when a scope ends, however it ends.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

Pc::Pc(TimeSource& time, PcOptions options)
    : time_(time),
      now_(time.Now()),
      last_wait_end_(now_),
      pic_(options.PicMask),
      heap_(options.HeapBytes),
      critical_section_nanoseconds_(options.CriticalSectionNanoseconds),
      gather_events_nanoseconds_(options.GatherEventsNanoseconds) {
  built_at_ = now_;
  std::array<uint16_t, kComPositions> bios_list{};
  size_t listed = 0;
  for (int i = 0; i < kComPositions; ++i) {
    com_[i].Base = kComBasePorts[i];
    com_[i].Irq = kComIrqs[i];
    irq_sources_[i] = IrqSource{&absent_chip_, 0};
    if (!options.UartInstalled[i]) continue;
    com_[i].Chip = std::make_unique<Uart8250>(options.UartSettings);
    irq_sources_[i] = IrqSource{com_[i].Chip.get(), static_cast<uint8_t>(1u << kComIrqs[i])};
    com_[i].Chip->AttachLine(no_line_, now_);
    bios_list[listed++] = kComBasePorts[i];
  }
  if (options.BiosComPorts) bios_list = *options.BiosComPorts;
  for (int i = 0; i < kComPositions; ++i) {
    SetBiosWord(static_cast<uint16_t>(kBiosComList + 2 * i), bios_list[i]);
  }
  if (options.Fossil) InstallFossilDriver(*options.Fossil);
}

void Pc::InstallFossilDriver(FossilDriverOptions options) {
  fossil_ = std::make_unique<FossilDriver>(*this, options);
  int14_ = [driver = fossil_.get()](Int14Registers& registers) { driver->Service(registers); };
}

void Pc::Reach(int index) {
  ComPosition& position = com_[index];
  if (position.Reached) return;
  position.Reached = true;
  if (first_reach_) first_reach_(index + 1);
}

Uart8250* Pc::Decode(uint16_t address, uint8_t& offset) {
  for (int i = 0; i < kComPositions; ++i) {
    ComPosition& position = com_[i];
    if (address >= position.Base && address < position.Base + 8) {
      offset = static_cast<uint8_t>(address - position.Base);
      Reach(i);
      return position.Chip.get();
    }
  }
  return nullptr;
}

uint8_t Pc::InPort(uint16_t address) {
  Synchronize();
  uint8_t value = 0xFF;
  uint8_t offset = 0;
  if (address == kPicCommandPort || address == kPicDataPort) {
    value = pic_.Read(static_cast<uint8_t>(address & 1), IrqRequests());
  } else if (Uart8250* uart = Decode(address, offset)) {
    value = uart->Read(offset, now_);
  }
  DeliverInterrupts();
  return value;
}

void Pc::OutPort(uint16_t address, uint8_t value) {
  Synchronize();
  uint8_t offset = 0;
  if (address == kPicCommandPort || address == kPicDataPort) {
    // Changes which interrupt is served next, never when anything falls due: every port access
    // delivers interrupts after itself.
    pic_.Write(static_cast<uint8_t>(address & 1), value);
  } else if (Uart8250* uart = Decode(address, offset)) {
    ++changes_;
    uart->Write(offset, value, now_);
  }
  DeliverInterrupts();
}

void Pc::DisableInterrupts() {
  if (critical_section_nanoseconds_ > 0 && handler_depth_ == 0 && !synchronizing_) {
    ++changes_;
    time_.SleepUntil(std::max(now_, time_.Now()) + critical_section_nanoseconds_);
  }
  // The moment before CLI is one where a pending interrupt is taken: what has arrived on a host
  // line by now is stored before the critical section, so that a purge inside it discards it.
  Synchronize();
  DeliverInterrupts();
  interrupts_enabled_ = false;
}

void Pc::EnableInterrupts() {
  interrupts_enabled_ = true;
  Synchronize();
  DeliverInterrupts();
}

uint16_t Pc::StoredBiosWord(uint16_t physical_address) const {
  const auto byte = [&](uint32_t address) -> uint16_t {
    if (address < kBiosDataStart || address >= kBiosDataStart + bios_data_.size()) return 0;
    return bios_data_[address - kBiosDataStart];
  };
  return static_cast<uint16_t>(byte(physical_address) | byte(physical_address + 1u) << 8);
}

uint16_t Pc::ReadBiosWord(uint16_t physical_address) {
  // Looking a port up in the BIOS list is reaching for it: the host opens its line now, so that a
  // UART taken away for a line that cannot be opened is gone from the list before it is read.
  for (int slot = 0; slot < kComPositions; ++slot) {
    const uint32_t at = kBiosComList + 2u * static_cast<uint32_t>(slot);
    if (physical_address + 1u < at || physical_address > at + 1u) continue;
    const uint16_t listed = StoredBiosWord(static_cast<uint16_t>(at));
    for (int i = 0; i < kComPositions; ++i) {
      if (listed != 0 && com_[i].Base == listed) Reach(i);
    }
  }
  return StoredBiosWord(physical_address);
}

void Pc::SetBiosWord(uint16_t physical_address, uint16_t value) {
  const auto set = [&](uint32_t address, uint8_t byte) {
    if (address >= kBiosDataStart && address < kBiosDataStart + bios_data_.size()) {
      bios_data_[address - kBiosDataStart] = byte;
    }
  };
  set(physical_address, static_cast<uint8_t>(value & 0xFF));
  set(physical_address + 1u, static_cast<uint8_t>(value >> 8));
}

Routine Pc::GetVector(uint8_t vector) {
  return vectors_[vector];
}

void Pc::SetVector(uint8_t vector, Routine handler) {
  vectors_[vector] = handler;
}

void Pc::Interrupt14(Int14Registers& registers) {
  if (int14_) int14_(registers);
}

uint32_t Pc::LargestFreeBlock() {
  return heap_.LargestFreeBlock();
}

uint8_t* Pc::HeapAllocate(uint16_t size) {
  return heap_.Allocate(size);
}

void Pc::HeapFree(uint8_t* block, uint16_t size) {
  heap_.Free(block, size);
}

Routine Pc::GetExitHandler() {
  return exit_handler_;
}

void Pc::SetExitHandler(Routine handler) {
  exit_handler_ = handler;
}

void Pc::RunExitHandlers() {
  while (exit_handler_) {
    const Routine handler = exit_handler_;
    exit_handler_ = Routine{};
    handler();
  }
}

void Pc::Wait(int32_t milliseconds) {
  WaitFor(milliseconds, WakeTest{});
}

int32_t Pc::WaitFor(int32_t milliseconds, const WakeTest& ready) {
  Synchronize();
  if (ready && ready()) return 0;
  if (milliseconds <= 0) return 0;
  const uint64_t start = WaitStart();
  const uint64_t deadline =
      start + static_cast<uint64_t>(milliseconds) * kNanosecondsPerMillisecond;
  if (RunUntil(deadline, ready)) {
    EndWait(deadline, true);
    const uint64_t elapsed = (now_ - start) / kNanosecondsPerMillisecond;
    return static_cast<int32_t>(std::min<uint64_t>(elapsed, static_cast<uint64_t>(milliseconds)));
  }
  EndWait(deadline, false);
  return milliseconds;
}

bool Pc::WaitForNanoseconds(uint64_t nanoseconds, const WakeTest& ready) {
  Synchronize();
  if (ready && ready()) return true;
  if (nanoseconds == 0) return false;
  // From the present: a span this short is a look at the line, not a step of a timed loop.
  const uint64_t deadline = now_ + nanoseconds;
  const bool early = RunUntil(deadline, ready);
  EndWait(deadline, early);
  return early;
}

int32_t Pc::WaitSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                      const WakeTest& stop) {
  if (step_milliseconds <= 0) return Hardware::WaitSteps(steps, step_milliseconds, ready, stop);
  return SleepSteps(steps, step_milliseconds, ready, stop, StepEnd::kEarlyOnReady);
}

int32_t Pc::WaitWholeSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                           const WakeTest& stop) {
  if (step_milliseconds <= 0) {
    return Hardware::WaitWholeSteps(steps, step_milliseconds, ready, stop);
  }
  return SleepSteps(steps, step_milliseconds, ready, stop, StepEnd::kWhole);
}

int32_t Pc::SleepSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                       const WakeTest& stop, StepEnd ends) {
  const bool whole = ends == StepEnd::kWhole;
  if (steps <= 0 || ready() || (stop && stop())) return 0;
  // What the first step's own wait would find at once (a whole step waits regardless).
  Synchronize();
  if (!whole && ready()) return 1;
  const uint64_t step = static_cast<uint64_t>(step_milliseconds) * kNanosecondsPerMillisecond;
  const uint64_t start = WaitStart();
  const uint64_t end = start + static_cast<uint64_t>(steps) * step;
  // The step that the present falls in, counted from 1; a moment on a step's end is in that step.
  const auto current_step = [&] {
    const uint64_t begun = std::max<uint64_t>(1, (now_ - start + step - 1) / step);
    return static_cast<int32_t>(std::min<uint64_t>(begun, static_cast<uint64_t>(steps)));
  };
  const WakeTest either = [&] { return ready() || (stop && stop()); };
  while (RunUntil(end, either)) {
    const int32_t counted = current_step();
    const uint64_t step_end = start + static_cast<uint64_t>(counted) * step;
    if (whole) {
      // The loop of whole steps looks at both tests only once its step has run out.
      RunUntil(step_end, WakeTest{});
    } else {
      if (ready()) {
        EndWait(step_end, now_ < step_end);
        return counted;
      }
      // The loop of steps looks at `stop` only once its step has run out, and a byte may still
      // end that step early.
      if (RunUntil(step_end, ready)) {
        EndWait(step_end, true);
        return counted;
      }
    }
    EndWait(step_end, false);
    if (ready() || (stop && stop())) return counted;
    if (counted == steps) return counted;
  }
  EndWait(end, false);
  return steps;
}

uint64_t Pc::WaitStart() const {
  // After the program's own longer work a wait counts from now, less the host's lateness in
  // waking it from the last wait, which is not the program's time.
  if (now_ < last_wait_end_) return now_;
  return now_ - last_wait_end_ <= wake_lateness_ + kWaitChainSlackNanoseconds
             ? last_wait_end_
             : now_ - wake_lateness_;
}

void Pc::EndWait(uint64_t deadline, bool early) {
  if (early) {
    last_wait_end_ = now_;
    wake_lateness_ = 0;
  } else {
    last_wait_end_ = deadline;
    wake_lateness_ = now_ - deadline;
  }
}

void Pc::WaitUntil(uint64_t nanoseconds) {
  Synchronize();
  RunUntil(nanoseconds, WakeTest{});
  last_wait_end_ = now_;
  wake_lateness_ = 0;
}

bool Pc::RunUntil(uint64_t deadline, const WakeTest& ready) {
  while (now_ < deadline) {
    uint64_t next = NextEvent();
    if (gather_events_nanoseconds_ > 0) {
      // Events that fall due within the gathering time of the host's present (and by the
      // deadline) are served now, each at its own moment of the machine's clock, which runs
      // that much ahead at most: a paced line's characters leave in a burst a little early,
      // instead of waking the host for every one (or leaving late after a sleep that gathered
      // them).
      const uint64_t horizon = std::min(deadline, time_.Now() + gather_events_nanoseconds_);
      if (next <= horizon) {
        do {
          CatchUpTo(next);
          next = NextEvent();
        } while (next <= horizon);
        if (ready && ready()) return true;
        continue;
      }
    }
    ++changes_;
    time_.SleepUntil(std::min(deadline, next));
    Synchronize();
    if (ready && ready()) return true;
  }
  return false;
}

uint64_t Pc::ClockNanoseconds() {
  Synchronize();
  return now_;
}

void Pc::AttachLine(int com, Line* line) {
  if (com < 1 || com > kComPositions) return;
  Uart8250* uart = com_[com - 1].Chip.get();
  if (uart == nullptr) return;
  Synchronize();
  ++changes_;
  uart->AttachLine(line != nullptr ? *line : no_line_, now_);
  com_[com - 1].Attached = line;
  DeliverInterrupts();
}

void Pc::RemoveUart(int com) {
  if (com < 1 || com > kComPositions || !com_[com - 1].Chip) return;
  Synchronize();
  ++changes_;
  irq_sources_[com - 1] = IrqSource{&absent_chip_, 0};
  com_[com - 1].Chip.reset();
  com_[com - 1].Attached = nullptr;
  // The BIOS lists only the ports it found a UART at.
  for (int slot = 0; slot < kComPositions; ++slot) {
    const auto at = static_cast<uint16_t>(kBiosComList + 2 * slot);
    if (StoredBiosWord(at) == com_[com - 1].Base) SetBiosWord(at, 0);
  }
  DeliverInterrupts();
}

void Pc::Trace(std::string_view event) {
  if (!trace_) return;
  // The moment the machine last caught up: stamping must not move the machine on itself, or a
  // traced run would differ from one without a trace.
  const uint64_t since = now_ - built_at_;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%11.3f ", static_cast<double>(since) / 1e6);
  std::string line(stamp);
  line.append(event);
  trace_(line);
}

void Pc::SetLineTrouble(int com, std::string trouble) {
  if (com < 1 || com > kComPositions) return;
  com_[com - 1].Trouble = std::move(trouble);
}

std::string Pc::LineTrouble(int com) {
  if (com < 1 || com > kComPositions) return {};
  const ComPosition& position = com_[com - 1];
  if (position.Attached != nullptr) {
    std::string trouble = position.Attached->Trouble();
    if (!trouble.empty()) return trouble;
  }
  return position.Trouble;
}

bool Pc::LineEnded(int com) {
  if (com < 1 || com > kComPositions) return false;
  const ComPosition& position = com_[com - 1];
  return position.Attached != nullptr && !position.Attached->Trouble().empty();
}

Uart8250* Pc::Uart(int com) {
  if (com < 1 || com > kComPositions) return nullptr;
  return com_[com - 1].Chip.get();
}

void Pc::Synchronize() {
  CatchUpTo(time_.Now());
}

void Pc::CatchUpTo(uint64_t moment) {
  // An interrupt handler that runs while the machine catches up must not start catching up
  // again from inside: its I/O happens at the moment it was called for.
  if (synchronizing_) return;
  FlagScope scope(synchronizing_);
  const uint64_t target = std::max(now_, moment);
  if (settled_at_ == target && settled_changes_ == changes_) return;
  // Every event due by the target in its turn, then the target itself; a last pass at a moment
  // where the machine has just settled would find nothing to do.
  bool settled = false;
  while (!settled) {
    // Events lie after the present, so none can be due once the present is the target.
    const uint64_t next = now_ < target ? NextEvent() : kNeverNanoseconds;
    const bool event_due = next != kNeverNanoseconds && next <= target;
    now_ = event_due ? next : target;
    const uint64_t changes_before = changes_;
    AdvanceUarts(now_);
    DeliverInterrupts();
    // Settled only if no handler changed anything on the way.
    settled = now_ == target && changes_ == changes_before;
    if (!event_due) break;
  }
  if (settled) {
    settled_at_ = now_;
    settled_changes_ = changes_;
  }
}

void Pc::AdvanceUarts(uint64_t now) {
  for (ComPosition& position : com_) {
    if (position.Chip && !AtRest(position)) position.Chip->Advance(now);
  }
}

uint64_t Pc::NextEvent() {
  uint64_t next = kNeverNanoseconds;
  for (ComPosition& position : com_) {
    if (!position.Chip || AtRest(position)) continue;
    next = std::min(next, position.Chip->NextEvent(now_));
  }
  return next;
}

void Pc::ServeInterrupts() {
  for (int served = 0; interrupts_enabled_; ++served) {
    const int irq = pic_.PendingIrq(IrqRequests());
    if (irq < 0) return;
    if (handler_depth_ >= kInterruptStormDepth || served >= kInterruptStormRepeats) {
      // A real PC would hang or overflow its stack here. Say so instead.
      throw std::runtime_error("interrupt storm: IRQ " + std::to_string(irq) +
                               " is still requested each time its handler ends the interrupt");
    }
    pic_.Acknowledge(irq);
    const Routine handler = vectors_[static_cast<uint8_t>(pic_.VectorBase() + irq)];
    interrupts_enabled_ = false;
    ++handler_depth_;
    struct ReturnFromInterrupt {
      Pc& pc;
      ~ReturnFromInterrupt() {
        pc.interrupts_enabled_ = true;
        --pc.handler_depth_;
      }
    } iret{*this};
    if (handler) {
      handler();
    } else {
      // What the BIOS does with a hardware interrupt nobody claimed: mask the line so that it
      // cannot come again, and end the interrupt.
      pic_.Write(1, static_cast<uint8_t>(pic_.Mask() | 1u << irq));
      pic_.Write(0, kPicNonSpecificEoi);
    }
  }
}

}  // namespace kelvor
