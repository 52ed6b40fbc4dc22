/*
 * Turns a log of cable events into byte sequences and readable text. Sent and Received each filter
 * the byte entries by direction and fault, while Dump merges bytes and line changes back into one
 * sequence by replaying order_. The helpers above them format one field each for Dump.
 */
#include "machine/sim/wire_log.h"

#include <cstdio>

namespace kelvor::sim {

namespace {

std::string Seconds(uint64_t nanoseconds) {
  char text[32];
  // The fraction is padded to nine digits, or 4166667 ns would read 0.4166667 instead of
  // 0.004166667.
  std::snprintf(text, sizeof text, "%llu.%09llu",
                static_cast<unsigned long long>(nanoseconds / 1'000'000'000u),
                static_cast<unsigned long long>(nanoseconds % 1'000'000'000u));
  return text;
}

std::string ByteText(uint8_t value) {
  char text[16];
  // Only printable ASCII is also shown as a character, so control bytes such as 0x0A cannot break
  // up the line.
  if (value >= 0x20 && value < 0x7F) {
    std::snprintf(text, sizeof text, "%02X '%c'", value, value);
  } else {
    std::snprintf(text, sizeof text, "%02X", value);
  }
  return text;
}

std::string FaultText(const WireEntry& entry) {
  char text[48];
  switch (entry.Fault) {
    case WireFault::None:
      return "";
    case WireFault::Corrupted:
      std::snprintf(text, sizeof text, " corrupted from %02X", entry.Sent);
      return text;
    case WireFault::Dropped:
      return " dropped";
    case WireFault::Inserted:
      return " inserted";
    case WireFault::FramingError:
      return " framing error";
    case WireFault::ParityError:
      return " parity error";
    case WireFault::Break:
      std::snprintf(text, sizeof text, " break instead of %02X", entry.Sent);
      return text;
  }
  return "";
}

}  // namespace

std::vector<uint8_t> WireLog::Sent(Direction direction) const {
  std::vector<uint8_t> bytes;
  for (const WireEntry& entry : entries_) {
    // An inserted byte was never written by the sender; its Sent is only a placeholder.
    if (entry.Dir == direction && entry.Fault != WireFault::Inserted) bytes.push_back(entry.Sent);
  }
  return bytes;
}

std::vector<uint8_t> WireLog::Received(Direction direction) const {
  std::vector<uint8_t> bytes;
  for (const WireEntry& entry : entries_) {
    if (entry.Dir == direction && entry.Fault != WireFault::Dropped) {
      bytes.push_back(entry.Received);
    }
  }
  return bytes;
}

std::string WireLog::Dump() const {
  std::string text;
  size_t entry_index = 0;
  size_t change_index = 0;
  // Each Add pushes one flag and one element, so each index stays within its vector.
  for (const bool is_change : order_) {
    if (is_change) {
      const LineChange& c = changes_[change_index++];
      text += Seconds(c.At) + (c.From == Direction::AToB ? " A" : " B") + " DTR " +
              (c.Dtr ? "1" : "0") + " RTS " + (c.Rts ? "1" : "0") + "\n";
    } else {
      const WireEntry& entry = entries_[entry_index++];
      // Stamped with the start of sending, not with ArrivesAt.
      text += Seconds(entry.SentAt) + (entry.Dir == Direction::AToB ? " A>B " : " B>A ") +
              ByteText(entry.Received) + FaultText(entry) + "\n";
    }
  }
  return text;
}

}  // namespace kelvor::sim
