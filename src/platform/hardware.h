// How the serial link reaches the machine it runs on: I/O ports, the interrupt flag, the interrupt
// vectors, the BIOS data area, software interrupt 14h, the heap, the termination-handler chain and
// the millisecond wait. The driver and the port access layer see the PC only through this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <functional>

namespace kelvor {

// A routine the machine calls back: an interrupt handler on a vector, or a termination handler.
// Plain function and context, so that a handler can be saved, compared and put back like a DOS
// far pointer.
struct Routine {
  void (*Entry)(void* context) = nullptr;
  void* Context = nullptr;

  explicit operator bool() const { return Entry != nullptr; }
  void operator()() const { Entry(Context); }
  friend bool operator==(const Routine&, const Routine&) = default;
};

// The register block of a software interrupt 14h call. AH is the high byte of AX, AL the low;
// BL the low byte of BX.
struct Int14Registers {
  uint16_t AX = 0;
  uint16_t BX = 0;
  uint16_t DX = 0;

  uint8_t AH() const { return static_cast<uint8_t>(AX >> 8); }
  uint8_t AL() const { return static_cast<uint8_t>(AX & 0xFF); }
  uint8_t BL() const { return static_cast<uint8_t>(BX & 0xFF); }
};

// A test the machine makes while it waits: the wait ends early once it holds.
using WakeTest = std::function<bool()>;

class Hardware {
 public:
  virtual ~Hardware() = default;

  // I/O ports. An address that no device decodes reads FFh and ignores writes.
  virtual uint8_t InPort(uint16_t address) = 0;
  virtual void OutPort(uint16_t address, uint8_t value) = 0;

  // The maskable-interrupt flag (CLI / STI). Enabling it delivers any pending interrupt at once.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // A word of low memory, by physical address (the BIOS data area starts at 400h).
  virtual uint16_t ReadBiosWord(uint16_t physical_address) = 0;

  // The interrupt vector table. An empty Routine is a vector that nothing has claimed.
  virtual Routine GetVector(uint8_t vector) = 0;
  virtual void SetVector(uint8_t vector, Routine handler) = 0;

  // Software interrupt 14h: the FOSSIL driver, when one is resident.
  virtual void Interrupt14(Int14Registers& registers) = 0;

  // Heap: the largest block that could be allocated now, and allocation of byte buffers.
  virtual uint32_t LargestFreeBlock() = 0;
  virtual uint8_t* HeapAllocate(uint16_t size) = 0;
  virtual void HeapFree(uint8_t* block, uint16_t size) = 0;

  // The termination-handler chain (the DOS ExitProc chain): the handler installed now. At
  // program end the machine takes the installed handler, clears the slot and calls it, and
  // repeats while a handler has installed another.
  virtual Routine GetExitHandler() = 0;
  virtual void SetExitHandler(Routine handler) = 0;
  virtual void RunExitHandlers() = 0;

  // The millisecond wait: `milliseconds` consecutive 1 ms waits (none when 0 or negative).
  // Interrupts are delivered as they fall due while waiting.
  virtual void Wait(int32_t milliseconds) = 0;
  // The same wait, ended early at the first moment `ready` holds; `ready` is tested first, and
  // again whenever an interrupt has been served. Returns the whole 1 ms waits that elapsed.
  virtual int32_t WaitFor(int32_t milliseconds, const WakeTest& ready) = 0;
  // Waiting steps: up to `steps` waits of WaitFor(step_milliseconds, ready), one after another,
  // while neither `ready` nor `stop` (if given) holds, both tested before each step; returns the
  // steps begun. This is exactly what the loop below does. A machine may sleep a silence out in
  // one wait instead of waking at every step, as long as it ends at the same moment with the
  // same count: at once when `ready` holds, and at the end of a step after which `stop` holds.
  virtual int32_t WaitSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                            const WakeTest& stop) {
    int32_t counted = 0;
    while (counted < steps && !ready() && !(stop && stop())) {
      WaitFor(step_milliseconds, ready);
      ++counted;
    }
    return counted;
  }
  // Whole steps: the same loop of steps, each a plain Wait(step_milliseconds). A byte that
  // arrives during a step ends nothing: the test after the step sees it. A machine may sleep
  // these out in one wait too, ending at the end of the step in which `ready` or `stop` was seen
  // (if it still holds then), with the same count.
  virtual int32_t WaitWholeSteps(int32_t steps, int32_t step_milliseconds, const WakeTest& ready,
                                 const WakeTest& stop) {
    int32_t counted = 0;
    while (counted < steps && !ready() && !(stop && stop())) {
      Wait(step_milliseconds);
      ++counted;
    }
    return counted;
  }
  // The same wait for a span shorter than the 1 ms step, counted from the machine's present
  // (not from where the wait before it ended): ended early at the first moment `ready` holds,
  // which it returns. A machine without a finer clock waits whole milliseconds instead.
  virtual bool WaitForNanoseconds(uint64_t nanoseconds, const WakeTest& ready) {
    constexpr uint64_t kNanosecondsPerStep = 1'000'000;
    WaitFor(static_cast<int32_t>((nanoseconds + kNanosecondsPerStep - 1) / kNanosecondsPerStep),
            ready);
    return ready();
  }
  // The machine's clock, in nanoseconds from an arbitrary start: to measure how long a transfer
  // took, and to bound a loop that a line keeps busy, which the waits alone cannot (a wait ends
  // at once while bytes are waiting).
  virtual uint64_t ClockNanoseconds() = 0;

  // Why the line behind COM `com` (1 to 4) is missing or down, as the machine beneath the PC
  // knows it (a device that cannot be opened, a connection refused, a read that failed), for the
  // program's own reason; empty when it knows nothing more than the UART shows.
  virtual std::string LineTrouble(int /*com*/) { return {}; }
  // Whether that trouble is the line's own end: it came up and has gone down since (the peer
  // closed the connection, a read failed), rather than never having come up.
  virtual bool LineEnded(int /*com*/) { return false; }

  // The run's trace, kept by the machine: each event one line, stamped with the machine's clock.
  // Tracing is false while nobody keeps one, so that a caller builds no text for it then.
  virtual bool Tracing() const { return false; }
  virtual void Trace(std::string_view /*event*/) {}
};

}  // namespace kelvor
