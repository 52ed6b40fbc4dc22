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

// How long the line must stay quiet after a wanted code before turbo takes the reply as ended:
// three character times at the port's rate, so that a code run together with more bytes (noise,
// two codes back to back) is still seen whole, and never under 2 ms, so that a host line whose
// bytes arrive in bursts has delivered what came in the same burst. At or below 300 bit/s this
// reaches the ordinary 100 ms ending and turbo gains nothing there.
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
  bool ExchangeOpeningCode(std::string_view send, std::string_view expect);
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
  // Records why the peer did not answer (`sent`: our code, empty when we only listened;
  // `awaited`: its code, empty when a block was awaited) and passes `answered` on.
  bool Answered(bool answered, std::string_view sent, std::string_view awaited,
                std::string_view other = {});
  bool Turbo() const { return settings_.Turbo; }
  // `answer`: the code expected is the peer's answer to ours (turbo may end it early).
  bool ExchangeWithTries(std::string_view send, std::string_view expect, int tries,
                         bool answer = true);
  // After a wanted code in turbo: true when no further byte came within the guard time.
  bool GuardStayedQuiet();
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
};

}  // namespace kelvor
