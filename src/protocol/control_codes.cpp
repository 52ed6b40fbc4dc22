#include "protocol/control_codes.h"

#include <algorithm>
#include <utility>

#include "platform/printable_text.h"
#include "platform/trace_events.h"

namespace kelvor {

namespace {
constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
}  // namespace

ControlCodes::ControlCodes(PortAccess& port, const SessionSettings& settings,
                           TransferState& transfer)
    : port_(port), settings_(settings), transfer_(transfer) {}

void ControlCodes::SendControlCode(std::string_view code) {
  SendCode(code, true);
}

void ControlCodes::SendCode(std::string_view code, bool purge) {
  HoldAfterRepeat();
  // Whatever is still unread belongs to an earlier exchange and must not be taken as the answer.
  if (purge) port_.PortPurgeInput(settings_.Port);
  if (port_.Tracing()) port_.Trace(TraceLine(TraceEvent::Send, {code}));
  // Only turbo looks at the clock here, so that a standard run's waits stay exactly as they were.
  if (Turbo()) code_sent_at_ = port_.ClockNanoseconds();
  for (char c : code) port_.PortSendByte(settings_.Port, static_cast<uint8_t>(c));
}

void ControlCodes::HoldAfterRepeat() {
  if (!hold_until_) return;
  const uint64_t until = *hold_until_;
  hold_until_.reset();
  while (!port_.Passed(until) && !CarrierLost()) {
    const uint64_t left_ns = until - port_.ClockNanoseconds();
    port_.Wait(static_cast<int32_t>((left_ns + kNanosecondsPerMillisecond - 1) /
                                    kNanosecondsPerMillisecond));
  }
}

void ControlCodes::SendRepeat(std::string_view code) {
  const uint64_t began = port_.ClockNanoseconds();
  SendControlCode(code);
  hold_until_ =
      began + static_cast<uint64_t>(OfferAgainMs(settings_.BaudRate, settings_.PacedLine)) *
                  kNanosecondsPerMillisecond;
}

int16_t TurboGuardMs(int32_t baud_rate) {
  constexpr int32_t kGuardCharacters = 3;
  constexpr int32_t kBitsPerCharacter = 10;
  constexpr int32_t kShortestGuardMs = kTurboShortestGuardMs;
  constexpr int32_t kLongestGuardMs = kReplyStepMs * kReplySilenceSteps;
  if (baud_rate <= 0) return static_cast<int16_t>(kShortestGuardMs);
  // Rounded up, so that three whole characters fit in the guard at any rate.
  const int32_t guard = (kGuardCharacters * kBitsPerCharacter * 1000 + baud_rate - 1) / baud_rate;
  return static_cast<int16_t>(std::clamp(guard, kShortestGuardMs, kLongestGuardMs));
}

uint64_t TurboGuardNanoseconds(int32_t baud_rate, bool paced, uint64_t character_ns) {
  if (paced) return static_cast<uint64_t>(TurboGuardMs(baud_rate)) * kNanosecondsPerMillisecond;
  // A byte that follows the code back to back comes a character after its last: two leave a
  // character for the unevenness of whatever passed the bytes on.
  constexpr uint64_t kGuardCharacters = 2;
  constexpr uint64_t kLongestGuardNs =
      static_cast<uint64_t>(kReplyStepMs * kReplySilenceSteps) * kNanosecondsPerMillisecond;
  return std::clamp(kGuardCharacters * character_ns, kTurboUnpacedShortestGuardNs, kLongestGuardNs);
}

uint64_t TurboShortestGuardNanoseconds(bool paced) {
  return paced ? static_cast<uint64_t>(kTurboShortestGuardMs) * kNanosecondsPerMillisecond
               : kTurboUnpacedShortestGuardNs;
}

Reply ControlCodes::ReadReply(int16_t limit_ms, WantedCodes wanted) {
  const int32_t budget = limit_ms / kReplyStepMs;
  int32_t steps = 0;
  int32_t idle = 0;
  Reply reply;
  // When turbo took the first and the latest byte of the reply.
  uint64_t first_ns = 0;
  uint64_t last_ns = 0;
  bool guarded = false;
  // Steps pass only while nothing is waiting, so a line that never pauses would hold the loop
  // for ever: once the whole limit has passed on the machine's clock it ends as if the budget had
  // been spent. A line that pauses spends its steps first, so its timing is the steps'.
  const uint64_t deadline = port_.DeadlineAfter(limit_ms);
  // Silence ends a reply only once it has begun; before that only the budget or the carrier does.
  while (steps < budget && !(!reply.Text.empty() && idle >= kReplySilenceSteps) && !CarrierLost()) {
    if (port_.Passed(deadline)) {
      steps = budget;
      break;
    }
    // Before a reply begins, silence ends nothing: it is waited out in one go, and the silent
    // steps are then those of its last run of ten, as waiting ten at a time would leave them (a
    // run that ended on its tenth step is full, and what follows it is looked at afresh).
    const bool begun = !reply.Text.empty();
    const int32_t waited = port_.WaitStepsWhileCarrier(
        std::min<int32_t>(budget - steps, begun ? kReplySilenceSteps : budget), kReplyStepMs);
    steps += waited;
    idle = begun || waited == 0 ? waited : (waited - 1) % kReplySilenceSteps + 1;
    if (steps < budget && idle < kReplySilenceSteps) {
      uint8_t byte = 0;
      if (port_.PortReceiveByte(settings_.Port, byte) && reply.Text.size() < kLongestReply) {
        reply.Text.push_back(static_cast<char>(byte));
        if (Turbo()) {
          last_ns = port_.ClockNanoseconds();
          if (reply.Text.size() == 1) first_ns = last_ns;
        }
      }
      // A crossed code ends as in a standard run: the peer is still collecting ours as a reply
      // that is not the code it waits for, and only 100 ms of silence end that; our next code
      // must not run into it. Ending ours after the same silence keeps to that, as a standard
      // end does.
      if (Turbo() && wanted.Contain(reply.Text) && !CrossedOurCode(first_ns, last_ns) &&
          GuardStayedQuiet(CharacterNanoseconds(reply.Text.size(), first_ns, last_ns))) {
        ++steps;  // the guard, shorter than a step, still counts as one
        guarded = true;
        break;
      }
    }
  }
  reply.WaitedSteps = static_cast<int16_t>(steps);
  if (port_.Tracing()) {
    // Read from how the loop ended, without another look at the port.
    const char* rule = guarded                                             ? "turbo guard"
                       : !reply.Text.empty() && idle >= kReplySilenceSteps ? "silence"
                       : steps >= budget                                   ? "budget"
                                                                           : "carrier";
    port_.Trace(
        TraceLine(TraceEvent::Reply, {EscapeUnprintable(reply.Text), rule, std::to_string(steps)}));
  }
  return reply;
}

int16_t OfferAgainMs(int32_t baud_rate, bool paced) {
  const int32_t code_ms = paced && baud_rate > 0 ? (3 * 10 * 1000 + baud_rate - 1) / baud_rate : 0;
  return static_cast<int16_t>(code_ms + kReplyStepMs * kReplySilenceSteps + kOfferAgainMarginMs);
}

bool ControlCodes::GuardStayedQuiet(uint64_t character_ns) {
  // The rate is settled by start-up after this object exists, so it is read here.
  if (settings_.PacedLine) {
    port_.WaitForByte(TurboGuardMs(settings_.BaudRate));
  } else {
    port_.WaitForByteNanoseconds(TurboGuardNanoseconds(settings_.BaudRate, false, character_ns));
  }
  return !ByteReady();
}

uint64_t CharacterNanoseconds(std::size_t bytes, uint64_t first_ns, uint64_t last_ns) {
  if (bytes < 2 || last_ns < first_ns) return 0;
  return (last_ns - first_ns) / (bytes - 1);
}

bool CodeCrossedOurs(uint64_t sent_ns, uint64_t first_ns, uint64_t last_ns,
                     uint64_t shortest_guard_ns) {
  const uint64_t two_characters = last_ns >= first_ns ? last_ns - first_ns : 0;
  // (A latency on the line delays both alike, and a crossing by more than half the guard then
  // looks like an answer; a peer answering from its own slower guard only ever looks later.)
  return first_ns < sent_ns + 2 * two_characters + shortest_guard_ns / 2;
}

bool ControlCodes::CrossedOurCode(uint64_t first_ns, uint64_t last_ns) const {
  return code_sent_at_ && CodeCrossedOurs(*code_sent_at_, first_ns, last_ns,
                                          TurboShortestGuardNanoseconds(settings_.PacedLine));
}

bool ControlCodes::WaitForCode(std::string_view code) {
  std::string reply;
  for (int i = 0; i < kWaitForCodeReplies && reply != code && !CarrierLost(); ++i) {
    reply = ReadReply(kWaitForCodeLimitMs, {code, {}}).Text;
  }
  return Answered(reply == code, TransferFailure::NoRepeat(PeersCode{code}));
}

EitherCodeResult ControlCodes::WaitForEitherCode(std::string_view first, std::string_view second) {
  std::string reply;
  for (int i = 0; i < kWaitForCodeReplies && reply != first && reply != second && !CarrierLost();
       ++i) {
    reply = ReadReply(kWaitForCodeLimitMs, {first, second}).Text;
  }
  EitherCodeResult result;
  result.Arrived = Answered(reply == first || reply == second,
                            TransferFailure::NeitherAnswer(PeersCode{first}, PeersCode{second}));
  result.Which = reply == first ? EitherCode::First : EitherCode::Second;
  return result;
}

bool ControlCodes::ExchangeWithTries(std::string_view send, std::string_view expect, int tries,
                                     TurboRule rule) {
  if (!Turbo()) rule = TurboRule::None;
  std::string reply;
  bool sent_again = false;
  for (int attempt = 0; attempt < tries && reply != expect && !CarrierLost(); ++attempt) {
    // A turbo opening has just read and judged what was waiting (TakeWaitingCode): what came
    // since can only be the peer's opening, sent as ours leaves, and is collected as the crossing
    // it is rather than thrown away.
    SendCode(send, !(rule == TurboRule::Opening && attempt == 0));
    // Each collection gets the whole timeout, so a late wrong reply can stretch a try to almost
    // twice the timeout; the peer's schedule is built around exactly this. Only the collection
    // after a turbo wait that sent our code again gets what is left, so that the try ends when
    // it would have.
    int32_t used = 0;
    bool only_what_is_left = false;
    if (rule == TurboRule::OfferAgain && attempt == 0) {
      used = OfferAgainWhenUnanswered(send);
      only_what_is_left = used > 0;
    }
    while (used < CurrentReplyTimeout() && reply != expect && !CarrierLost()) {
      const auto limit = static_cast<int16_t>(only_what_is_left ? CurrentReplyTimeout() - used
                                                                : CurrentReplyTimeout());
      only_what_is_left = false;
      Reply collected =
          ReadReply(limit, rule == TurboRule::Opening ? WantedCodes{} : WantedCodes{expect, {}});
      reply = std::move(collected.Text);
      used += collected.WaitedSteps * kReplyStepMs;
      // The sender's own opening crossed ours unevenly (its host handed it to the line late):
      // the answer to ours then came within the 100 ms of silence that end our collection of
      // its opening, and the two came as one reply. The answer is whole and came last, after
      // the silence that ended the sender's collection of ours, so the sender waits for our
      // next code as if the answer had come a step later; a standard end waits out a reply
      // timeout here, and the sender's schedule makes it two.
      if (rule == TurboRule::PeersOpening && reply == std::string(send) + std::string(expect)) {
        reply = std::string(expect);
      }
      if (rule == TurboRule::PeersOpening && !sent_again && reply == send &&
          used < CurrentReplyTimeout()) {
        const int32_t steps =
            std::min<int32_t>(kPeersOpeningWaitMs, CurrentReplyTimeout() - used) / kReplyStepMs;
        const int32_t waited = port_.WaitStepsWhileCarrier(steps, kReplyStepMs);
        used += waited * kReplyStepMs;
        if (waited >= steps && !ByteReady() && !CarrierLost() && used < CurrentReplyTimeout()) {
          SendRepeat(send);
          sent_again = true;
          only_what_is_left = true;
        }
      }
    }
    AdvanceReplyTimeout();
  }
  return Answered(reply == expect, TransferFailure::NoAnswer(OurCode{send}, PeersCode{expect}));
}

int32_t ControlCodes::OfferAgainWhenUnanswered(std::string_view send) {
  const int32_t steps = OfferAgainMs(settings_.BaudRate, settings_.PacedLine) / kReplyStepMs;
  if (steps * kReplyStepMs >= CurrentReplyTimeout()) return 0;
  const int32_t waited = port_.WaitStepsWhileCarrier(steps, kReplyStepMs);
  if (waited >= steps && !ByteReady() && !CarrierLost()) {
    // The code that crossing is judged by stays the first copy: an answer to it may be on its way.
    const std::optional<uint64_t> first_sent = code_sent_at_;
    SendRepeat(send);
    code_sent_at_ = first_sent;
  }
  return waited * kReplyStepMs;
}

bool ControlCodes::TakeWaitingCode(std::string_view code) {
  // Once a code has begun it is read as a reply ends in turbo: until the line stays quiet for
  // the guard, so that a code still arriving is read whole, and one more byte than the code.
  // A look at the line itself first: a host line takes in what its descriptor holds only every
  // so often, and a code the peer sent a moment ago may be there still.
  port_.WaitForByteNanoseconds(1);
  std::string waiting;
  uint8_t byte = 0;
  uint64_t first_ns = 0;
  uint64_t last_ns = 0;
  while (waiting.size() <= code.size() &&
         (ByteReady() || (!waiting.empty() && !GuardStayedQuiet(CharacterNanoseconds(
                                                  waiting.size(), first_ns, last_ns)))) &&
         port_.PortReceiveByte(settings_.Port, byte)) {
    waiting.push_back(static_cast<char>(byte));
    last_ns = port_.ClockNanoseconds();
    if (waiting.size() == 1) first_ns = last_ns;
  }
  const bool taken = waiting == code;
  if (!waiting.empty() && port_.Tracing()) {
    port_.Trace(TraceLine(TraceEvent::Waiting,
                          {EscapeUnprintable(waiting), taken ? "taken" : "thrown away"}));
  }
  return taken;
}

bool ControlCodes::ExchangeCode(std::string_view send, std::string_view expect) {
  return ExchangeWithTries(send, expect, kExchangeTries);
}

bool ControlCodes::ExchangeOpeningCode(std::string_view send, std::string_view expect) {
  if (Turbo() && TakeWaitingCode(expect)) {
    // Counted as the try that would have heard it, so the schedule goes on as after one.
    AdvanceReplyTimeout();
    return true;
  }
  return ExchangeWithTries(send, expect, kExchangeTries, TurboRule::Opening);
}

bool ControlCodes::ExchangeCodeOfferedAgain(std::string_view send, std::string_view expect) {
  return ExchangeWithTries(send, expect, kExchangeTries, TurboRule::OfferAgain);
}

bool ControlCodes::ExchangeReceiverOpening(std::string_view send, std::string_view expect) {
  return ExchangeWithTries(send, expect, kExchangeTries, TurboRule::PeersOpening);
}

void ControlCodes::AnswerClosing(std::string_view code) {
  if (Turbo() && !settings_.BatchMode) SendControlCode(code);
}

void ControlCodes::SignalReady() {
  if (!Turbo()) return;
  if (port_.Tracing()) port_.Trace(TraceLine(TraceEvent::ReadySignal, {kCodeSendBlock}));
  for (char c : kCodeSendBlock) port_.PortSendByte(settings_.Port, static_cast<uint8_t>(c));
}

bool ControlCodes::AwaitReady(int32_t limit_ms) {
  if (!Turbo()) return false;
  const uint64_t deadline = port_.DeadlineAfter(limit_ms);
  while (!peer_ready_ && !CarrierLost() && !port_.Passed(deadline)) {
    const uint64_t left_ns = deadline - port_.ClockNanoseconds();
    const auto left_ms = static_cast<int16_t>(std::min<uint64_t>(
        left_ns / 1'000'000 + kReplyStepMs, static_cast<uint64_t>(kWaitForCodeLimitMs)));
    peer_ready_ = ReadReply(left_ms, {kCodeSendBlock, {}}).Text == kCodeSendBlock;
  }
  const bool ready = peer_ready_;
  peer_ready_ = false;
  return ready;
}

bool ControlCodes::ExchangeCodeShort(std::string_view send, std::string_view expect) {
  return ExchangeWithTries(send, expect, kExchangeShortTries);
}

bool ControlCodes::ExchangeCodeThenAwait(std::string_view send, std::string_view expect) {
  // The peer repeats its code once per reply timeout, so a copy seen during the tries is not
  // enough: the next one must be heard too, which tells us the peer is now waiting for us.
  if (ExchangeCodeShort(send, expect) && Turbo()) return true;
  return WaitForCode(expect);
}

void ControlCodes::SendCodeUntilQuiet(std::string_view code, std::string_view repeated) {
  for (int attempt = 0; attempt < kExchangeShortTries && !CarrierLost(); ++attempt) {
    SendControlCode(code);
    AdvanceReplyTimeout();
    // Noise or any other reply is let pass: only the peer's repeat says that it missed our code.
    const uint64_t deadline = port_.DeadlineAfter(kClosingListenMs);
    bool repeat_heard = false;
    while (!repeat_heard && !CarrierLost() && !port_.Passed(deadline)) {
      const uint64_t left_ns = deadline - port_.ClockNanoseconds();
      const auto left_ms = static_cast<int16_t>(std::min<uint64_t>(
          left_ns / 1'000'000 + kReplyStepMs, static_cast<uint64_t>(kClosingListenMs)));
      const std::string reply = ReadReply(left_ms, {repeated, code}).Text;
      repeat_heard = reply == repeated;
      // The peer's own `code` answers ours: it has left its closing (and, between the files of a
      // batch, waits for the next header).
      if (reply == code) {
        peer_ready_ = true;
        return;
      }
    }
    if (!repeat_heard) return;
  }
}

bool ControlCodes::SendCodeUntilByte(std::string_view code) {
  for (int attempt = 0; attempt < kSendCodeUntilByteTries && !ByteReady() && !CarrierLost();
       ++attempt) {
    SendControlCode(code);
    port_.WaitForByte(CurrentReplyTimeout());
    AdvanceReplyTimeout();
  }
  return Answered(ByteReady(), TransferFailure::NoBlock(OurCode{code}));
}

bool ControlCodes::Answered(bool answered, TransferFailure unanswered) {
  if (!answered) {
    transfer_.Failure = CarrierLost() ? TransferFailure::CarrierLost() : unanswered;
  }
  return answered;
}

bool GivesUp(bool step_ok, PortAccess& port, TransferState& transfer) {
  if (step_ok && !port.CarrierLost()) return false;
  if (port.CarrierLost()) transfer.Failure = TransferFailure::CarrierLost();
  return true;
}

int16_t ControlCodes::CurrentReplyTimeout() const {
  const int mode = settings_.ReceiveMode ? 0 : 1;
  const int16_t index = transfer_.TimeoutIndex;
  return kReplyTimeoutTable[mode][index >= 0 && index <= 2 ? index : 0];
}

void ControlCodes::AdvanceReplyTimeout() {
  int16_t next = static_cast<int16_t>(transfer_.TimeoutIndex + 1);
  if (next > 2) next = 0;
  transfer_.TimeoutIndex = next;
}

}  // namespace kelvor
