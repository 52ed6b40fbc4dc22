// The three-character control codes with which the two ends steer each other, how a reply is
// gathered and matched, the reply-timeout schedule and the exchanges built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/session_settings.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"

namespace kelvor {

inline constexpr std::string_view kCodeGoo = "GOO";
inline constexpr std::string_view kCodeBad = "BAD";
inline constexpr std::string_view kCodeAck = "ACK";
inline constexpr std::string_view kCodeSendBlock = "S/B";
inline constexpr std::string_view kCodeSyn = "SYN";

// Reply timeouts in ms: [receive mode][TimeoutIndex] and [send mode][TimeoutIndex].
inline constexpr int16_t kReplyTimeoutTable[2][3] = {{3000, 3000, 3500}, {3500, 3500, 3000}};

inline constexpr int16_t kReplyStepMs = 10;
inline constexpr int16_t kReplySilenceSteps = 10;
inline constexpr std::size_t kLongestReply = 255;
inline constexpr int kWaitForCodeReplies = 12;
inline constexpr int16_t kWaitForCodeLimitMs = 2000;
inline constexpr int kExchangeTries = 12;
inline constexpr int kExchangeShortTries = 3;
inline constexpr int kSendCodeUntilByteTries = 12;

// The codes that end a reply early in turbo, at most two (the ones the exchange waits for).
struct WantedCodes {
  std::string_view First{};
  std::string_view Second{};
  bool Contain(std::string_view text) const {
    return (!First.empty() && text == First) || (!Second.empty() && text == Second);
  }
};

// How long the line must stay quiet after a wanted code before turbo takes the reply as ended.
// On a line with a pace (a serial device, the simulated cable): three character times at the
// port's rate, so that a code run together with more bytes (noise, two codes back to back) is
// still seen whole, and never under 2 ms, so that a host line whose bytes arrive in bursts has
// delivered what came in the same burst. At or below 300 bit/s this reaches the ordinary 100 ms
// ending and turbo gains nothing there.
//
// On a line without a pace (a socket, a pipe, a pseudo-terminal) the rate named for it says
// nothing of how long its bytes take, so the guard is measured on the code itself: twice what
// one of its characters took to follow the one before (next to nothing where the code arrives in
// one piece, a character's time where something on the way passes bytes on at a line's pace: a
// byte that follows back to back then comes a character after the code's last, with a character
// to spare), and never under kTurboUnpacedShortestGuardNs. A code leaves a peer in one write
// and arrives in one read; what a relay on the way passes on in two pieces comes within
// microseconds, and the host line is read every 0.1 ms at most, so 0.3 ms (three reads) still sees
// whatever came with the code.
//
// Once the guard has passed quietly the code is taken, even when more bytes follow before 100 ms
// are up, where a standard end would collect them into the reply and reject it. That difference
// stays, because those bytes cannot be the peer's: every code a faithful peer sends is followed
// by a wait that only our reply ends (or a retry seconds later, or a block's first byte, which
// is ours too), and we have sent nothing since its code. So they are line noise, which the purge
// before our next code throws away; rejecting the code for them would only make the peer wait a
// reply timeout and send it again. (A code that crossed ours is the one case where the peer may
// still be collecting: it is not taken early at all, see ControlCodes::ReadReply.)
int16_t TurboGuardMs(int32_t baud_rate);
inline constexpr int16_t kTurboShortestGuardMs = 2;
inline constexpr uint64_t kTurboUnpacedShortestGuardNs = 300'000;
// The guard on a line with a pace at `baud_rate` or, without one, after a code whose characters
// followed each other `character_ns` apart.
uint64_t TurboGuardNanoseconds(int32_t baud_rate, bool paced, uint64_t character_ns);
// The shortest guard a turbo end keeps on a line of this kind.
uint64_t TurboShortestGuardNanoseconds(bool paced);
// What each character of `bytes` taken from `first_ns` to `last_ns` took to follow the one
// before; nothing for a single byte.
uint64_t CharacterNanoseconds(std::size_t bytes, uint64_t first_ns, uint64_t last_ns);

// Whether a code whose first byte was taken at `first_ns` and whose last at `last_ns` crossed a
// code of ours that began to leave at `sent_ns` (all on one clock): whether it began to arrive
// sooner than any answer to ours could. A code's bytes follow each other at the line's pace, so
// its first and last byte, two characters apart, tell what a character costs on this line (next
// to nothing on a TCP connection). The earliest answer: our last byte leaves two characters after
// our first and reaches the peer a character later, the peer stays quiet for its guard (never
// under `shortest_guard_ns`), and the first byte of its answer takes one more character; so an
// answer begins to arrive four characters and a guard after our code began. A code the peer sent
// before it had all of ours arrives within four characters (plus twice the line's latency).
// The line is drawn between the two, at four characters and half the shortest guard.
//
// The shortest guard is that of a peer on a line of our own kind (TurboShortestGuardNanoseconds).
// A peer whose guard is longer only looks later. One whose guard is shorter (a peer without a pace
// facing us on a line with one, at next to no latency) may look crossed: its code is then ended as
// a standard end ends it, which costs that exchange 100 ms and nothing else.
bool CodeCrossedOurs(uint64_t sent_ns, uint64_t first_ns, uint64_t last_ns,
                     uint64_t shortest_guard_ns);

// How long a turbo end lets pass after the first copy of a code that the peer awaits twice
// before it sends the second: our three characters, the 100 ms of silence that end the peer's
// collection of the first, and as much again for a slow machine's steps (the latency of the line
// does not count: both copies travel it). Sooner, the second copy would run into the first.
inline constexpr int16_t kOfferAgainMarginMs = 100;
int16_t OfferAgainMs(int32_t baud_rate, bool paced);

// How long a turbo receiver waits for the answer to its opening once the sender's own opening has
// ended, before it takes its opening for lost. A sender whose opening crossed ours answers 100 ms
// after ours reached it, which is at most twice the line's latency after its own ended here; so
// this much covers a latency of up to 200 ms each way, with a margin for a slow machine's steps.
inline constexpr int16_t kPeersOpeningWaitMs = 450;

// How long turbo's closing listens after its "S/B" for a faithful receiver's repeated "SYN": the
// receiver's longest reply timeout, the 100 ms of silence that end the damaged copy it collected
// instead, and a margin for the codes' travel, the guards and a slow machine's steps.
inline constexpr int16_t kClosingMarginMs = 500;
inline constexpr int16_t kClosingListenMs =
    kReplyTimeoutTable[0][2] + kReplyStepMs * kReplySilenceSteps + kClosingMarginMs;

struct Reply {
  std::string Text;         // at most kLongestReply characters
  int16_t WaitedSteps = 0;  // waiting steps of kReplyStepMs counted while collecting it
};

// Which of the two codes WaitForEitherCode was given the last reply was.
enum class EitherCode : uint8_t { First, Second };

struct EitherCodeResult {
  bool Arrived = false;
  EitherCode Which = EitherCode::Second;  // First only when the last reply was the first code
};

// Whether a file's transfer ends at a step that returned `step_ok`: it does when the step failed
// or the carrier is gone, which is then the cause recorded in `transfer`.
bool GivesUp(bool step_ok, PortAccess& port, TransferState& transfer);

class ControlCodes {
 public:
  ControlCodes(PortAccess& port, const SessionSettings& settings, TransferState& transfer);

  // Throws away whatever has arrived unread, then sends the code's characters.
  void SendControlCode(std::string_view code);
  // `wanted`: in turbo, a reply equal to one of these ends after the guard time instead of the
  // 100 ms of silence, unless it crossed our own last code; every other reply ends as it always
  // does.
  Reply ReadReply(int16_t limit_ms, WantedCodes wanted = {});

  bool WaitForCode(std::string_view code);
  EitherCodeResult WaitForEitherCode(std::string_view first, std::string_view second);
  bool ExchangeCode(std::string_view send, std::string_view expect);
  // ExchangeCode for the sender's opening, where the code awaited is the peer's own opening,
  // which it sends when it starts whatever it has heard: never an answer to ours, so turbo never
  // ends it early (the peer may still be collecting ours; see ReadReply).
  // In turbo, a whole `expect` that already waits when the opening starts (the peer started first,
  // and its code came while we were getting ready) is taken as the answer, without sending ours:
  // what the peer hears next is the answer to its code, as after any opening. Otherwise ours goes
  // without the purge before it: what came since that look is the peer's opening crossing ours.
  bool ExchangeOpeningCode(std::string_view send, std::string_view expect);
  // ExchangeCode for a code the peer awaits twice (the receiver's "GOO" that opens the data
  // phase: the sender hears one copy in its tries and waits for the next). In turbo, a first try
  // that hears nothing within kOfferAgainMs sends the code a second time, once the peer's
  // collection of the first has ended; the try keeps its end, so a lost repeat costs nothing.
  bool ExchangeCodeOfferedAgain(std::string_view send, std::string_view expect);
  // The receiver's opening: ExchangeCode "GOO"/"ACK". In turbo, when the sender's own opening
  // code (`send`) arrived and no answer follows within kPeersOpeningWaitMs of its end, ours did not
  // reach it (its start thrown away what had come before it started, or the line lost it):
  // ours goes again at once, once per exchange, rather than after the reply timeout. A reply that
  // is the sender's opening and its answer run together (`send` then `expect`) is its answer.
  bool ExchangeReceiverOpening(std::string_view send, std::string_view expect);
  // In turbo, after a closing exchange that heard `code`, answers it with `code`: the peer's
  // closing awaits exactly that, and without it waits out its tries. In a batch the answer is
  // given by the wait for the next header (SignalReady), which follows at once.
  void AnswerClosing(std::string_view code);
  // In turbo, on a receiver that waits for a batch header: tells the sender that it is ready, with
  // the code a sender's closing awaits. Written as plain bytes: what waits unread is the header.
  void SignalReady();
  // In turbo, on a sender before a batch header: listens for up to `limit_ms` for the receiver's
  // readiness (which may already have ended our closing); true once it has been heard. Takes
  // the readiness heard, so the next header waits for its own.
  bool AwaitReady(int32_t limit_ms);
  bool ExchangeCodeShort(std::string_view send, std::string_view expect);
  // In turbo the expected code heard during the tries is enough; the wait for its next copy only
  // follows when the tries did not hear it.
  bool ExchangeCodeThenAwait(std::string_view send, std::string_view expect);
  // Turbo's closing: sends `code`, which a peer that hears it does not answer, and listens for
  // as long as a faithful peer that missed it may still repeat `repeated` (its longest reply
  // timeout, the 100 ms that end the damaged copy it collected instead, and a margin); each
  // repeat heard is answered with `code` again, at most as often as ExchangeCodeShort tries.
  // Ending sooner is not safe: what this end sends next (a batch header, the end-of-batch marker)
  // would reach a peer still waiting for `code`, which takes it for noise and is lost.
  void SendCodeUntilQuiet(std::string_view code, std::string_view repeated);
  // A block has been handed to the port: what comes back answers it whenever it comes, since the
  // peer collects a block by its length and not by a silence (see ReadReply).
  void NoteBlockSent() { code_sent_at_.reset(); }
  // True when a received byte is waiting; the byte is left unread.
  bool SendCodeUntilByte(std::string_view code);

  int16_t CurrentReplyTimeout() const;
  void AdvanceReplyTimeout();

 private:
  // Records `unanswered` as the transfer's failure unless the peer answered (or a lost carrier
  // when that is why it did not), and passes `answered` on.
  bool Answered(bool answered, TransferFailure unanswered);
  // SendControlCode, with the purge before the code only when `purge`.
  void SendCode(std::string_view code, bool purge);
  bool Turbo() const { return settings_.Turbo; }
  // How an exchange departs from the standard one in turbo, beyond ending a wanted code early.
  enum class TurboRule : uint8_t {
    None,
    Opening,       // ExchangeOpeningCode: the code awaited is no answer, never ended early
    OfferAgain,    // ExchangeCodeOfferedAgain
    PeersOpening,  // ExchangeReceiverOpening
  };
  bool ExchangeWithTries(std::string_view send, std::string_view expect, int tries,
                         TurboRule rule = TurboRule::None);
  // The first try of ExchangeCodeOfferedAgain after its code went out: waits kOfferAgainMs for a
  // reply to begin and sends the code again when none did. Returns the ms waited.
  int32_t OfferAgainWhenUnanswered(std::string_view send);
  // Reads what waits unread; true when it is exactly `code` and the line then stays quiet for
  // the guard. Whatever else was read is gone, as the purge before our next code would throw it.
  bool TakeWaitingCode(std::string_view code);
  // Sends a code again in turbo, and holds whatever code follows it until the peer's collection
  // of this copy has ended (OfferAgainMs after it began to leave). A repeat goes when the answer
  // to the first copy is late, so that answer may be on its way and the code it asks of us
  // follow at once; sent sooner, it would reach the peer within its 100 ms of silence after the
  // repeat, whatever the line's latency (both travel it), and the peer would hear the two as one
  // reply and wait out a try. The hold is counted from when the repeat began.
  void SendRepeat(std::string_view code);
  // Waits out the hold of SendRepeat, if one is pending.
  void HoldAfterRepeat();
  // After a wanted code in turbo, whose characters followed each other `character_ns` apart:
  // true when no further byte came within the guard time.
  bool GuardStayedQuiet(uint64_t character_ns);
  bool CarrierLost() { return port_.CarrierLost(); }
  bool ByteReady() { return port_.PortByteReady(settings_.Port); }

  // In turbo: whether a wanted code whose first byte was taken at `first_ns` and last at
  // `last_ns` reached us sooner after our own last code than any peer could have answered that
  // code (see ReadReply).
  bool CrossedOurCode(uint64_t first_ns, uint64_t last_ns) const;

  PortAccess& port_;
  const SessionSettings& settings_;
  TransferState& transfer_;
  // When the last control code we sent began to leave (the machine's clock); nothing after a
  // block, or before the first code.
  std::optional<uint64_t> code_sent_at_;
  // Until when our next code waits after a repeat (see SendRepeat); nothing when it need not.
  std::optional<uint64_t> hold_until_;
  // A turbo sender's closing ended on the receiver's readiness (see SignalReady).
  bool peer_ready_ = false;
};

}  // namespace kelvor
