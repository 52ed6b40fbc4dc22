/*
 * Works out when bytes reach one machine from two misbehaving peers. The endless sender stores no
 * bytes, just the moment the next one is due, which Receive moves on by a frame. The answering
 * peer queues its noise when Transmit is called, and Receive takes it from the front once its
 * moment has come.
 */
#include "machine/sim/flood_line.h"

#include <algorithm>

namespace kelvor::sim {

namespace {

constexpr uint64_t kMicrosecond = 1000;
// How late the garbage peer answers, and how much of it.
constexpr uint64_t kLongestAnswerDelay = 5000 * kMicrosecond;
constexpr uint64_t kMostAnswerBytes = 3;

}  // namespace

uint64_t FloodLine::Transmit(uint8_t, const LineSettings& settings, uint64_t) {
  return settings.FrameNanoseconds();
}

void FloodLine::Configure(const LineSettings& settings, uint64_t now) {
  // The byte on its way keeps its moment; those after it come at the new rate.
  frame_ = std::max<uint64_t>(settings.FrameNanoseconds(), 1);
  if (!started_) next_at_ = now;
  started_ = true;
}

std::optional<uint64_t> FloodLine::NextArrival(uint64_t now) {
  // Without an earlier Configure, the first poll starts the stream, at the default settings.
  if (!started_) Configure(LineSettings{}, now);
  return next_at_;
}

std::optional<LineByte> FloodLine::Receive(uint64_t now) {
  if (!started_) Configure(LineSettings{}, now);
  if (next_at_ > now) return std::nullopt;
  const uint8_t value = seeded_ ? noise_.Byte()
                                : static_cast<uint8_t>(pattern_[delivered_ % pattern_.size()]);
  ++delivered_;
  // Counts from the due moment and not from now, so a slow reader finds a backlog: with 1 ms
  // frames, a byte due at 5 ms and read at 9 ms leaves the next due at 6 ms.
  next_at_ += frame_;
  return LineByte{value, 0};
}

uint64_t GarbageLine::Transmit(uint8_t, const LineSettings& settings, uint64_t now) {
  const uint64_t frame = settings.FrameNanoseconds();
  // Starting a frame after the last queued byte keeps the queue in order of time, which
  // NextArrival and Receive rely on when they look at the front alone.
  uint64_t at = std::max(now + frame, arriving_.empty() ? 0 : arriving_.back().At + frame);
  at += noise_.Next() % kLongestAnswerDelay;
  // The remainder by 4 gives 0 to 3, so a byte may get no answer.
  const uint64_t count = noise_.Next() % (kMostAnswerBytes + 1);
  for (uint64_t i = 0; i < count; ++i) {
    arriving_.push_back({at, noise_.Byte()});
    at += frame;
  }
  return frame;
}

std::optional<uint64_t> GarbageLine::NextArrival(uint64_t) {
  if (arriving_.empty()) return std::nullopt;
  return arriving_.front().At;
}

std::optional<LineByte> GarbageLine::Receive(uint64_t now) {
  if (arriving_.empty() || arriving_.front().At > now) return std::nullopt;
  const uint8_t value = arriving_.front().Value;
  arriving_.pop_front();
  return LineByte{value, 0};
}

}  // namespace kelvor::sim
