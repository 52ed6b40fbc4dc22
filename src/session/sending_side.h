// The sending side of a session: every file that matches the session's name or pattern is
// reported, announced in a batch, sent with the protocol, logged and closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/session_context.h"

namespace kelvor {

// The part of a name up to and including its last ':' or '\' (or '/', which separates as well on
// this host), or empty when it has none of them.
std::string DirectoryPrefix(std::string_view name);

// ",s" for a text file (the part after the first dot, upper-cased, is TXT, DOC or SEQ), ",p"
// otherwise: IsTextFileName, the rule the protocol picks the file type by, so header and type
// block agree.
std::string ChooseTypeSuffix(std::string_view name);

// The expected transfer time in seconds of a file of `size` bytes in blocks of `block_size` at
// `rate` bit/s: a fixed start-up cost plus a per-block time of turnaround and line time.
double TransferEstimate(int32_t size, int16_t block_size, int32_t rate);

// The estimate as the console shows it: whole minutes, halves rounded away from zero.
int32_t EstimateMinutes(double estimate_seconds);

// Sends the files that match CurrentFileName; in single mode only the first.
void SendSessionFiles(SessionContext& session);

}  // namespace kelvor
