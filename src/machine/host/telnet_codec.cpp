#include "machine/host/telnet_codec.h"

namespace kelvor {

using namespace telnet;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kNul = 0;

bool Accepted(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

void Send(std::vector<uint8_t>& out, uint8_t command, uint8_t option) {
  out.insert(out.end(), {kIac, command, option});
}

}  // namespace

void TelnetCodec::Start(std::vector<uint8_t>& out) {
  for (uint8_t option : {kBinary, kSuppressGoAhead}) {
    us_[option] = State::WantYes;
    Send(out, kWill, option);
    him_[option] = State::WantYes;
    Send(out, kDo, option);
  }
}

void TelnetCodec::Encode(uint8_t value, std::vector<uint8_t>& out) {
  out.push_back(value);
  if (value == kIac) {
    out.push_back(kIac);
  } else if (value == kCr && us_[kBinary] == State::No) {
    // A network virtual terminal's carriage return; only a peer that refused binary gets it.
    out.push_back(kNul);
  }
}

void TelnetCodec::Decode(std::span<const uint8_t> bytes, std::deque<uint8_t>& data,
                         std::vector<uint8_t>& replies) {
  for (uint8_t byte : bytes) {
    switch (parse_) {
      case Parse::Data:
        if (byte == kIac) {
          parse_ = Parse::Iac;
          break;
        }
        if (after_cr_ && byte == kNul) {
          after_cr_ = false;
          break;
        }
        after_cr_ = byte == kCr && him_[kBinary] == State::No;
        data.push_back(byte);
        break;
      case Parse::Iac:
        if (byte == kIac) {
          after_cr_ = false;
          data.push_back(kIac);
          parse_ = Parse::Data;
        } else if (byte >= kWill && byte <= kDont) {
          command_ = byte;
          parse_ = Parse::Option;
        } else if (byte == kSb) {
          parse_ = Parse::Sub;
        } else {
          // NOP, go-ahead, are-you-there and the like carry nothing for the data.
          parse_ = Parse::Data;
        }
        break;
      case Parse::Option:
        Negotiate(command_, byte, replies);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (byte == kIac) parse_ = Parse::SubIac;
        break;
      case Parse::SubIac:
        parse_ = byte == kSe ? Parse::Data : Parse::Sub;
        break;
    }
  }
}

void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& replies) {
  const bool enable = command == kWill || command == kDo;
  // WILL and WONT speak of what the peer does, DO and DONT of what this end does.
  const bool peer_side = command == kWill || command == kWont;
  State& state = peer_side ? him_[option] : us_[option];
  const uint8_t agree = peer_side ? kDo : kWill;
  const uint8_t refuse = peer_side ? kDont : kWont;
  // Only a request that changes an option's state is answered. A refused option stays off, so
  // its refusal is said once, until the peer itself says the option is off; a peer repeating the
  // request gets nothing back, and cannot make this end queue answers without end.
  if (enable) {
    if (!Accepted(option)) {
      if (state == State::No) {
        Send(replies, refuse, option);
        state = State::Refused;
      }
      return;
    }
    if (state == State::No) Send(replies, agree, option);
    state = State::Yes;
  } else {
    if (state == State::Yes) Send(replies, refuse, option);
    state = State::No;
  }
}

}  // namespace kelvor
