// A Hardware that passes every call on to a machine and keeps a record of the port accesses, the
// interrupt flag changes, the vector changes and the waits, so that a test can tell exactly what
// the serial link did to the machine and in which order. Reads of chosen addresses can be made to
// return a fixed value, as hardware the machine does not model would.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hardware.h"

namespace kelvor::test {

struct HardwareEvent {
  enum class Kind : uint8_t { In, Out, DisableInterrupts, EnableInterrupts, SetVector, Wait };
  Kind What = Kind::In;
  // The port, or the vector for SetVector.
  uint16_t Address = 0;
  // The byte read or written; milliseconds for Wait.
  int32_t Value = 0;

  friend bool operator==(const HardwareEvent&, const HardwareEvent&) = default;
};

std::string Describe(const HardwareEvent& event);
std::string Describe(const std::vector<HardwareEvent>& events);

class RecordingHardware final : public Hardware {
 public:
  explicit RecordingHardware(Hardware& machine) : machine_(machine) {}

  std::vector<HardwareEvent> Events;
  // Reads of these ports return the value given instead of asking the machine.
  std::map<uint16_t, uint8_t> ForcedReads;

  // Events of one kind, or the port accesses (In and Out) only.
  std::vector<HardwareEvent> Only(HardwareEvent::Kind kind) const;
  std::vector<HardwareEvent> PortAccesses() const;
  // The bytes written to one port, in order.
  std::vector<uint8_t> Writes(uint16_t address) const;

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
  bool WaitForNanoseconds(uint64_t nanoseconds, const WakeTest& ready) override {
    return machine_.WaitForNanoseconds(nanoseconds, ready);
  }
  uint64_t ClockNanoseconds() override { return machine_.ClockNanoseconds(); }

 private:
  Hardware& machine_;
};

}  // namespace kelvor::test
