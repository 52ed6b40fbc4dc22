// The batch file-name header that goes ahead of every file of a batch, and the end-of-batch
// marker after the last one. Both are plain bytes without checksum or reply: the sender paces
// them with fixed waits, the receiver counts its patience in ticks of 10 ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/session_context.h"

namespace kelvor {

inline constexpr uint8_t kHeaderTab = 9;
inline constexpr uint8_t kHeaderEnd = 13;
inline constexpr uint8_t kEndOfTransmission = 4;
inline constexpr std::string_view kEndOfBatchMarker = "\t\t\t\x04";

// The sender waits this long before the header (the receiver is between sessions, reopening its
// port) and after it (the receiver is shaping the name and creating the file).
inline constexpr int32_t kHeaderLeadMs = 8000;
inline constexpr int32_t kHeaderTrailMs = 1000;

// The receiver's budgets, in ticks of 10 ms, each for a whole phase.
inline constexpr int16_t kTickMs = 10;
inline constexpr int32_t kTabPhaseTicks = 3000;
inline constexpr int32_t kNamePhaseTicks = 1500;
inline constexpr std::size_t kMaxHeaderNameLength = 40;

// A name as a header announces it. A DOS receiver reads names in code page 437, so a name whose
// every letter has a place there travels in it (MÜLLER.TXT as "M", 9Ah, "LLER.TXT"); any other
// name, and every name under --keep-names (`keep_names`, for a receiver that reads UTF-8), travels
// as the host spells it.
std::string NameAsAnnounced(std::string_view name, bool keep_names);

// Announces CurrentFileName with TypeSuffix on the session's port.
void SendBatchHeader(SessionContext& session);

// Waits for a header or the end-of-batch marker. Leaves either a raw non-empty name in
// CurrentFileName with StopRequested clear, or the end of the batch (CurrentFileName "END",
// StopRequested and TransferComplete set), or a failure (StopRequested set).
void ReceiveBatchHeader(SessionContext& session);

}  // namespace kelvor
