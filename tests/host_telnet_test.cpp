// The telnet layer: data passes byte for byte, commands are taken out, and negotiation ends in
// binary mode both ways without the two ends answering each other for ever.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "machine/host/telnet_codec.h"

namespace kelvor {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// Runs one chunk through the codec and returns only the data from that chunk. The codec keeps its
// own state between calls, so a command may begin in one call and end in the next. The answers
// replace what `replies` held rather than adding to it, so a check after several calls sees the
// last call's answers alone; with a null pointer they are dropped.
Bytes Decoded(TelnetCodec& codec, const Bytes& in, Bytes* replies = nullptr) {
  std::deque<uint8_t> data;
  Bytes answer;
  codec.Decode(in, data, answer);
  if (replies != nullptr) *replies = answer;
  return Bytes(data.begin(), data.end());
}

// Encodes byte by byte into one growing buffer, because a single data byte can become two on the
// wire.
Bytes Encoded(TelnetCodec& codec, const Bytes& in) {
  Bytes out;
  for (uint8_t b : in) codec.Encode(b, out);
  return out;
}

// Gives a codec that has made its offers. They are discarded here, but the codec remembers them,
// so a matching DO or WILL fed to it later counts as the peer's answer and not as a new request.
TelnetCodec Started() {
  TelnetCodec codec;
  Bytes offers;
  codec.Start(offers);
  return codec;
}

TEST(HostTelnetTest, StartOffersAndAsksForBinaryAndSuppressGoAhead) {
  TelnetCodec codec;
  Bytes offers;
  codec.Start(offers);
  EXPECT_EQ(offers, (Bytes{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead,
                           kIac, kDo, kSuppressGoAhead}));
}

TEST(HostTelnetTest, EveryByteValueSurvivesTheRoundTrip) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // The tail adds three more FFh bytes to the one among the 256 values, two of them adjacent,
  // which makes the four that are doubled: 263 bytes in, 267 on the wire. CR NUL and CR LF are
  // there because text mode would treat them specially.
  all.insert(all.end(), {kIac, kIac, 13, 0, 13, 10, kIac});
  TelnetCodec sender = Started();
  TelnetCodec receiver = Started();
  const Bytes wire = Encoded(sender, all);
  EXPECT_EQ(wire.size(), all.size() + 4) << "each of the four FFh bytes is doubled, nothing else";
  EXPECT_EQ(Decoded(receiver, wire), all);
}

TEST(HostTelnetTest, CommandsAndSubnegotiationsAreTakenOutOfTheData) {
  const struct {
    const char* Name;
    Bytes Wire;
    Bytes Data;
  } cases[] = {
      {"doubled IAC", {'A', kIac, kIac, 'B'}, {'A', kIac, 'B'}},
      {"NOP and go-ahead", {'A', kIac, 241, kIac, 249, 'B'}, {'A', 'B'}},
      {"subnegotiation with an escaped IAC",
       {'A', kIac, kSb, 24, 1, kIac, kIac, 7, kIac, kSe, 'B'},
       {'A', 'B'}},
      {"option command", {'A', kIac, kWill, kBinary, 'B'}, {'A', 'B'}},
  };
  for (const auto& c : cases) {
    TelnetCodec codec = Started();
    EXPECT_EQ(Decoded(codec, c.Wire), c.Data) << c.Name;
    // The same bytes one at a time: a command split between two reads.
    TelnetCodec split = Started();
    // Collects the data across the single-byte calls, since each call to Decoded returns only its
    // own part.
    Bytes data;
    for (uint8_t b : c.Wire) {
      const Bytes part = Decoded(split, {b});
      data.insert(data.end(), part.begin(), part.end());
    }
    EXPECT_EQ(data, c.Data) << c.Name << ", byte by byte";
  }
}

TEST(HostTelnetTest, NegotiationAcceptsBinaryAndSuppressGoAheadAndRefusesTheRest) {
  const uint8_t kEcho = 1;
  const uint8_t kTerminalType = 24;
  const struct {
    const char* Name;
    Bytes Request;
    Bytes Reply;
  } cases[] = {
      {"DO binary, not yet offered", {kIac, kDo, kBinary}, {kIac, kWill, kBinary}},
      {"WILL suppress-go-ahead", {kIac, kWill, kSuppressGoAhead}, {kIac, kDo, kSuppressGoAhead}},
      {"DO echo", {kIac, kDo, kEcho}, {kIac, kWont, kEcho}},
      {"WILL echo", {kIac, kWill, kEcho}, {kIac, kDont, kEcho}},
      {"DO terminal type", {kIac, kDo, kTerminalType}, {kIac, kWont, kTerminalType}},
      {"DONT echo, never on", {kIac, kDont, kEcho}, {}},
      {"WONT binary, never on", {kIac, kWont, kBinary}, {}},
  };
  for (const auto& c : cases) {
    TelnetCodec codec;  // not started: nothing offered yet
    Bytes replies;
    // Only the answers matter here; the returned data is ignored.
    Decoded(codec, c.Request, &replies);
    EXPECT_EQ(replies, c.Reply) << c.Name;
  }
}

TEST(HostTelnetTest, TwoEndsAgreeOnBinaryAndFallSilent) {
  TelnetCodec a;
  TelnetCodec b;
  Bytes a_to_b;
  Bytes b_to_a;
  a.Start(a_to_b);
  b.Start(b_to_a);
  // Pass what each sends to the other until neither has anything more to say.
  int rounds = 0;
  // The limit of ten rounds turns two codecs that keep answering each other into a failed check
  // below instead of a test that hangs.
  while ((!a_to_b.empty() || !b_to_a.empty()) && rounds < 10) {
    Bytes from_a;
    Bytes from_b;
    // Both queues are decoded before either is replaced, so the two ends act on the same round, as
    // if their offers had crossed on the line.
    EXPECT_TRUE(Decoded(b, a_to_b, &from_b).empty());
    EXPECT_TRUE(Decoded(a, b_to_a, &from_a).empty());
    a_to_b = from_a;
    b_to_a = from_b;
    ++rounds;
  }
  EXPECT_LT(rounds, 3) << "the negotiation must settle at once";
  EXPECT_TRUE(a.SendsBinary() && a.ReceivesBinary());
  EXPECT_TRUE(b.SendsBinary() && b.ReceivesBinary());
}

TEST(HostTelnetTest, AgreedOptionsAreNotAnsweredAgainAndARefusalTurnsThemOff) {
  TelnetCodec codec = Started();
  Bytes replies;
  // DO answers the codec's own WILL and WILL answers its own DO, so both directions are now
  // agreed.
  Decoded(codec, {kIac, kDo, kBinary, kIac, kWill, kBinary}, &replies);
  EXPECT_TRUE(replies.empty()) << "answers to our own offers";
  Decoded(codec, {kIac, kDo, kBinary}, &replies);
  EXPECT_TRUE(replies.empty()) << "a repeated request for what is on";
  // Here the state does change, from on to off, so exactly one WONT confirms it. The DONT concerns
  // only what this end sends.
  Decoded(codec, {kIac, kDont, kBinary}, &replies);
  EXPECT_EQ(replies, (Bytes{kIac, kWont, kBinary}));
  EXPECT_FALSE(codec.SendsBinary());
}

TEST(HostTelnetTest, APeerThatRefusesBinaryGetsCarriageReturnsAsCrNul) {
  TelnetCodec codec = Started();
  // DONT takes binary away from the sending side and WONT from the receiving side; both are needed
  // for the two checks that follow.
  Decoded(codec, {kIac, kDont, kBinary, kIac, kWont, kBinary});
  EXPECT_EQ(Encoded(codec, {'A', 13, 'B'}), (Bytes{'A', 13, 0, 'B'}));
  // A NUL is dropped only directly after a carriage return. The last NUL follows a line feed, so
  // it is data and stays.
  EXPECT_EQ(Decoded(codec, {'A', 13, 0, 'B', 13, 10, 0}), (Bytes{'A', 13, 'B', 13, 10, 0}));

  TelnetCodec binary = Started();
  EXPECT_EQ(Encoded(binary, {13, 0}), (Bytes{13, 0})) << "binary mode has no padding";
  EXPECT_EQ(Decoded(binary, {13, 0}), (Bytes{13, 0}));
}

// A peer repeating requests for options this end refuses, or toggling one it accepts, gets an
// answer only where the option's state changes: a refusal once, until the peer takes the request
// back.
TEST(HostTelnetTest, RepeatedRequestsAreAnsweredOnlyWhenTheStateChanges) {
  const uint8_t kEcho = 1;
  TelnetCodec codec = Started();
  Bytes flood;
  // Builds 2000 requests, of which only the first WILL and the first DO may draw an answer: six
  // reply bytes in all.
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {kIac, kWill, kEcho, kIac, kDo, kEcho});
  Bytes replies;
  Decoded(codec, flood, &replies);
  EXPECT_EQ(replies, (Bytes{kIac, kDont, kEcho, kIac, kWont, kEcho}));
  // The WONT gets no answer, as echo was never on, but it withdraws the earlier request, so the
  // WILL after it is refused afresh.
  Decoded(codec, {kIac, kWont, kEcho, kIac, kWill, kEcho}, &replies);
  EXPECT_EQ(replies, (Bytes{kIac, kDont, kEcho})) << "taken back, then asked again";
}

}  // namespace
}  // namespace kelvor
