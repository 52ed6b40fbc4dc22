/*
 * Stands between the serial link and a machine, logging the calls that matter to a test before or
 * after handing them on. The log is one list, Events, in the order the calls were made, so port
 * accesses, interrupt flag changes, vector changes and waits can be compared with each other. The
 * query methods copy matching events out of it and leave it as it was, and the Describe functions
 * turn events into short text for comparisons.
 */
#include "support/recording_hardware.h"

#include <cstdio>

namespace kelvor::test {

// Port 3FDh read as 60h becomes "in 3FDh=60h", and the same byte written there "out 3FDh,60h".
std::string Describe(const HardwareEvent& event) {
  char text[48];
  switch (event.What) {
    case HardwareEvent::Kind::In:
      std::snprintf(text, sizeof text, "in %03Xh=%02Xh", event.Address, event.Value);
      break;
    case HardwareEvent::Kind::Out:
      std::snprintf(text, sizeof text, "out %03Xh,%02Xh", event.Address, event.Value);
      break;
    case HardwareEvent::Kind::DisableInterrupts:
      std::snprintf(text, sizeof text, "cli");
      break;
    case HardwareEvent::Kind::EnableInterrupts:
      std::snprintf(text, sizeof text, "sti");
      break;
    case HardwareEvent::Kind::SetVector:
      // Only the vector number is shown, because the event does not hold the handler.
      std::snprintf(text, sizeof text, "vector %02Xh", event.Address);
      break;
    case HardwareEvent::Kind::Wait:
      std::snprintf(text, sizeof text, "wait %d", static_cast<int>(event.Value));
      break;
  }
  return text;
}

std::string Describe(const std::vector<HardwareEvent>& events) {
  std::string text;
  for (const HardwareEvent& event : events) {
    // The blank goes in front of every event but the first, so no events give an empty text.
    if (!text.empty()) text += ' ';
    text += Describe(event);
  }
  return text;
}

std::vector<HardwareEvent> RecordingHardware::Only(HardwareEvent::Kind kind) const {
  std::vector<HardwareEvent> chosen;
  for (const HardwareEvent& event : Events) {
    if (event.What == kind) chosen.push_back(event);
  }
  return chosen;
}

std::vector<HardwareEvent> RecordingHardware::PortAccesses() const {
  std::vector<HardwareEvent> chosen;
  for (const HardwareEvent& event : Events) {
    if (event.What == HardwareEvent::Kind::In || event.What == HardwareEvent::Kind::Out) {
      chosen.push_back(event);
    }
  }
  return chosen;
}

std::vector<uint8_t> RecordingHardware::Writes(uint16_t address) const {
  std::vector<uint8_t> values;
  for (const HardwareEvent& event : Events) {
    if (event.What == HardwareEvent::Kind::Out && event.Address == address) {
      // The cast loses nothing: OutPort stored a single byte in the wider Value.
      values.push_back(static_cast<uint8_t>(event.Value));
    }
  }
  return values;
}

uint8_t RecordingHardware::InPort(uint16_t address) {
  const auto forced = ForcedReads.find(address);
  // A forced read never reaches the machine, so whatever reading that port would change there does
  // not happen.
  const uint8_t value = forced != ForcedReads.end() ? forced->second : machine_.InPort(address);
  // A read can be logged only once its value is known; the other logged calls are recorded before
  // they are passed on.
  Events.push_back({HardwareEvent::Kind::In, address, value});
  return value;
}

void RecordingHardware::OutPort(uint16_t address, uint8_t value) {
  Events.push_back({HardwareEvent::Kind::Out, address, value});
  machine_.OutPort(address, value);
}

void RecordingHardware::DisableInterrupts() {
  Events.push_back({HardwareEvent::Kind::DisableInterrupts, 0, 0});
  machine_.DisableInterrupts();
}

void RecordingHardware::EnableInterrupts() {
  // Logged ahead of the call, so that events the machine sets off through this object while
  // enabling interrupts come after the "sti". Each call is logged, even if the flag was already
  // set.
  Events.push_back({HardwareEvent::Kind::EnableInterrupts, 0, 0});
  machine_.EnableInterrupts();
}

uint16_t RecordingHardware::ReadBiosWord(uint16_t physical_address) {
  return machine_.ReadBiosWord(physical_address);
}

Routine RecordingHardware::GetVector(uint8_t vector) {
  return machine_.GetVector(vector);
}

void RecordingHardware::SetVector(uint8_t vector, Routine handler) {
  Events.push_back({HardwareEvent::Kind::SetVector, vector, 0});
  machine_.SetVector(vector, handler);
}

// Passed on without an event, so a test sees nothing of these calls in Events.
void RecordingHardware::Interrupt14(Int14Registers& registers) {
  machine_.Interrupt14(registers);
}

uint32_t RecordingHardware::LargestFreeBlock() {
  return machine_.LargestFreeBlock();
}

uint8_t* RecordingHardware::HeapAllocate(uint16_t size) {
  return machine_.HeapAllocate(size);
}

void RecordingHardware::HeapFree(uint8_t* block, uint16_t size) {
  machine_.HeapFree(block, size);
}

Routine RecordingHardware::GetExitHandler() {
  return machine_.GetExitHandler();
}

// Unlike SetVector, a change of exit handler leaves no event.
void RecordingHardware::SetExitHandler(Routine handler) {
  machine_.SetExitHandler(handler);
}

void RecordingHardware::RunExitHandlers() {
  machine_.RunExitHandlers();
}

void RecordingHardware::Wait(int32_t milliseconds) {
  Events.push_back({HardwareEvent::Kind::Wait, 0, milliseconds});
  machine_.Wait(milliseconds);
}

int32_t RecordingHardware::WaitFor(int32_t milliseconds, const WakeTest& ready) {
  // Logged just like a plain Wait, with the time asked for; the machine's result goes to the
  // caller and is not kept.
  Events.push_back({HardwareEvent::Kind::Wait, 0, milliseconds});
  return machine_.WaitFor(milliseconds, ready);
}

}  // namespace kelvor::test
