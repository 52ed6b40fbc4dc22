// What it takes to start a whole program on a simulated PC the way a caller on a real PC would:
// its arguments split as DOS splits a command line, and the line already up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/pc/pc.h"

namespace kelvor::sim {

// DOS-style arguments: the text split on blanks.
std::vector<std::string> SplitDosArguments(std::string_view text);

// Raises DTR and RTS on the machine's first listed COM port, as a connected line is when
// bulletin-board software hands it to a transfer program: the other end sees carrier from the
// start.
void RaiseFirstComLine(Pc& machine);

}  // namespace kelvor::sim
