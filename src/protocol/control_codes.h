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
  Reply ReadReply(int16_t limit_ms);

  bool WaitForCode(std::string_view code);
  EitherCodeResult WaitForEitherCode(std::string_view first, std::string_view second);
  bool ExchangeCode(std::string_view send, std::string_view expect);
  bool ExchangeCodeShort(std::string_view send, std::string_view expect);
  bool ExchangeCodeThenAwait(std::string_view send, std::string_view expect);
  // True when a received byte is waiting; the byte is left unread.
  bool SendCodeUntilByte(std::string_view code);

  int16_t CurrentReplyTimeout() const;
  void AdvanceReplyTimeout();

 private:
  bool ExchangeWithTries(std::string_view send, std::string_view expect, int tries);
  bool CarrierLost() { return port_.CarrierLost(); }
  bool ByteReady() { return port_.PortByteReady(settings_.Port); }

  PortAccess& port_;
  const SessionSettings& settings_;
  TransferState& transfer_;
};

}  // namespace kelvor
