// Whether a terminal device is a pseudo-terminal (either end of one): a pair of buffers in the
// kernel with no line between them, whose bytes arrive whole however fast they are written and
// whatever speed its settings name.
#pragma once

#include <string>

namespace kelvor {

// `fd` is an open descriptor of a pseudo-terminal's master or slave.
bool IsPseudoTerminal(int fd);
// `path` (followed through links) names a pseudo-terminal's master or slave.
bool IsPseudoTerminalPath(const std::string& path);

}  // namespace kelvor
