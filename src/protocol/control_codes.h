// The three-character control codes with which the two ends steer each other, how a reply is
// gathered and matched, the reply-timeout schedule and the exchanges built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_settings.h"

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
int16_t TurboGuardMs(int32_t baud_rate);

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

class ControlCodes {
 public:
  ControlCodes(PortAccess& port, const SessionSettings& settings, TransferState& transfer);

  // Throws away whatever has arrived unread, then sends the code's characters.
  void SendControlCode(std::string_view code);
  // `wanted`: in turbo, a reply equal to one of these ends after the guard time instead of the
  // 100 ms of silence; every other reply ends as it always does.
  Reply ReadReply(int16_t limit_ms, WantedCodes wanted = {});

  bool WaitForCode(std::string_view code);
  EitherCodeResult WaitForEitherCode(std::string_view first, std::string_view second);
  bool ExchangeCode(std::string_view send, std::string_view expect);
  bool ExchangeCodeShort(std::string_view send, std::string_view expect);
  // In turbo the expected code heard during the tries is enough; the wait for its next copy only
  // follows when the tries did not hear it.
  bool ExchangeCodeThenAwait(std::string_view send, std::string_view expect);
  // Sends the code once per reply timeout, at most as often as ExchangeCodeShort tries, until a
  // whole timeout passes without a reply. For a code that is never answered (the closing "S/B"):
  // a peer that heard it falls silent, one that missed it repeats its own code within its timeout.
  // Ending sooner is not safe: what this end sends next (the end-of-batch marker) would reach a
  // peer still collecting its last reply, and be lost.
  void SendCodeUntilQuiet(std::string_view code);
  // True when a received byte is waiting; the byte is left unread.
  bool SendCodeUntilByte(std::string_view code);

  int16_t CurrentReplyTimeout() const;
  void AdvanceReplyTimeout();

 private:
  bool Turbo() const { return settings_.Turbo; }
  bool ExchangeWithTries(std::string_view send, std::string_view expect, int tries);
  // After a wanted code in turbo: true when no further byte came within the guard time.
  bool GuardStayedQuiet();
  bool CarrierLost() { return port_.CarrierLost(); }
  bool ByteReady() { return port_.PortByteReady(settings_.Port); }

  PortAccess& port_;
  const SessionSettings& settings_;
  TransferState& transfer_;
};

}  // namespace kelvor
