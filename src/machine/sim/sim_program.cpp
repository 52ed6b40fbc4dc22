/*
 * Prepares a program's start: cuts its command text into words and raises the modem outputs by
 * writing the UART directly.
 */
#include "machine/sim/sim_program.h"

#include <cstdint>

#include "platform/pc_hardware.h"

namespace kelvor::sim {

std::vector<std::string> SplitDosArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t start = text.find_first_not_of(' ');
  while (start != std::string_view::npos) {
    const std::size_t end = text.find(' ', start);
    // For the last word end is npos; substr then stops at the end of the text, and the next search
    // ends the loop.
    arguments.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(' ', end);
  }
  return arguments;
}

void RaiseFirstComLine(Pc& machine) {
  const uint16_t base = machine.ReadBiosWord(kBiosComList);
  // A zero entry means the BIOS lists no port there.
  if (base != 0) machine.OutPort(static_cast<uint16_t>(base + kUartMcr), kMcrDtr | kMcrRts);
}

}  // namespace kelvor::sim
