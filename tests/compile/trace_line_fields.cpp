// Compiled by tests/compile/trace_line_fields.sh: a call of TraceLine with its event's fields
// compiles; one with a field fewer or more (MISSING, EXTRA, NONE) must not.
#include <string>

#include "platform/trace_events.h"

namespace kelvor {

std::string Lines() {
  std::string lines = TraceLine(TraceEvent::Send, {"GOO"}) + TraceLine(TraceEvent::CarrierLost) +
                      TraceLine(TraceEvent::Clock, {"1970-01-01T00:00:00.000000000Z", "here"});
#if defined(MISSING)
  lines += TraceLine(TraceEvent::Reply, {"GOO", "silence"});
#elif defined(EXTRA)
  lines += TraceLine(TraceEvent::RunEnds, {"0", "1"});
#elif defined(NONE)
  lines += TraceLine(TraceEvent::Purge);
#endif
  return lines;
}

}  // namespace kelvor
