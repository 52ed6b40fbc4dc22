// The telnet layer of a link that speaks it: data bytes with IAC (FFh) doubled, commands taken
// out of what arrives, and option negotiation answered so that eight-bit data passes unchanged.
// Binary transmission and suppress-go-ahead are agreed in both directions; every other option is
// refused. Negotiation follows the "Q method", so that two ends never answer each other forever,
// and answers only what changes an option's state, so that a peer cannot make it queue answers
// without end (the line also stops reading while answers wait unsent: see HostLine).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kelvor {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // The offers that open the link: this end will send binary and without go-ahead, and asks the
  // peer to do the same.
  void Start(std::vector<uint8_t>& out);

  // One data byte as it goes on the link.
  void Encode(uint8_t value, std::vector<uint8_t>& out);

  // Bytes from the link: data go to `data`, answers to the peer's negotiation to `replies`. A
  // command may be split across calls.
  void Decode(std::span<const uint8_t> bytes, std::deque<uint8_t>& data,
              std::vector<uint8_t>& replies);

  // Whether binary mode is agreed for what this end sends and for what it receives.
  bool SendsBinary() const { return us_[telnet::kBinary] == State::Yes; }
  bool ReceivesBinary() const { return him_[telnet::kBinary] == State::Yes; }

 private:
  // Refused: off, and this end has said so to a request the peer has not taken back yet.
  enum class State : uint8_t { No, Yes, WantYes, Refused };
  enum class Parse : uint8_t { Data, Iac, Option, Sub, SubIac };

  void Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& replies);

  std::array<State, 256> us_{};
  std::array<State, 256> him_{};
  Parse parse_ = Parse::Data;
  uint8_t command_ = 0;
  // The last data byte was a carriage return from a peer that refused binary mode, so a NUL
  // that follows is padding.
  bool after_cr_ = false;
};

}  // namespace kelvor
