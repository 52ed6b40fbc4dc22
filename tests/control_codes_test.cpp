// Control-code exchanges against a peer that the test plays byte by byte on the other simulated
// PC, under virtual time.
#include "protocol/control_codes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/sim/peer_port.h"
#include "machine/sim/simulation.h"
#include "support/protocol_side.h"

namespace kelvor::test {
namespace {

using sim::Direction;
using sim::Milliseconds;

// The moment the operation under test starts on A; the peer's script counts from here too.
constexpr uint64_t kStart = Milliseconds(10);

struct CodesLink {
  explicit CodesLink(bool receive_mode, sim::CableOptions cable = {}, bool turbo = false)
      : sim(std::move(cable)),
        side(sim.A(), {.ReceiveMode = receive_mode, .Turbo = turbo}),
        peer(sim.B()) {}

  // Runs `act` on A from kStart on, and `script` on B with the peer's port open and DTR up.
  void Run(const std::function<void()>& act, const std::function<void()>& script = {}) {
    sim.Run(
        [&] {
          // The port is opened before the wait for kStart, so that opening it is not counted in
          // ended_ms.
          side.OpenPort();
          side.Machine().WaitUntil(kStart);
          act();
          ended_ms = Ms(side.Machine().Now() - kStart);
        },
        [&] {
          // At this speed a character of ten bits takes about 4.17 ms and a three-letter code 12.5
          // ms. The times in the tables rest on this.
          peer.Open(2400);
          if (script) script();
        });
  }

  // The time counts from kStart and marks the start of the first character, not the arrival of the
  // last. Calls in one script go in rising order of time, because the script only moves forward.
  void SendAt(uint64_t ms, std::string_view text) {
    peer.WaitUntil(kStart + Milliseconds(ms));
    peer.Send(text);
  }

  // What A sent, one entry per message, with its start in ms from kStart.
  std::vector<std::pair<double, std::string>> SentByA() const {
    std::vector<std::pair<double, std::string>> sent;
    // Only the direction from A is kept, so the peer's own script does not show up in the counts
    // of tries.
    for (const WireMessage& m : From(WireMessages(sim.Log()), Direction::AToB)) {
      sent.emplace_back(Ms(m.StartNs - kStart), std::string(m.Bytes.begin(), m.Bytes.end()));
    }
    return sent;
  }

  // Must stay declared ahead of side and peer: members are built in this order, and both are
  // constructed from the simulation's two machines.
  sim::Simulation sim;
  ProtocolSide side;
  sim::PeerPort peer;
  // How long the operation took, measured on A's clock from kStart; filled in by Run.
  double ended_ms = 0;
};

struct Timed {
  uint64_t AtMs;
  std::string Text;
};

// A reply is everything up to a pause, and it is compared as a whole. The first "ACK" ends at
// 112.5 ms, so one that starts at 162 ms follows after 49.5 ms and joins it as "ACKACK", while one
// at 263 ms comes 150.5 ms later and finds the first already accepted. A wrong reply does not end
// the wait, as the last case shows.
TEST(ReplyMatching, OnlyTheWholeReplyEqualToTheCodeMatches) {
  const struct {
    const char* name;
    std::vector<Timed> peer;
    bool matches;
  } cases[] = {
      {"the code alone", {{100, "ACK"}}, true},
      {"two codes 50 ms apart run together", {{100, "ACK"}, {162, "ACK"}}, false},
      {"two codes back to back", {{100, "ACKACK"}}, false},
      {"two codes 150 ms apart are two replies", {{100, "ACK"}, {263, "ACK"}}, true},
      {"lower case", {{100, "ack"}}, false},
      {"mixed case", {{100, "Ack"}}, false},
      {"its first two characters", {{100, "AC"}}, false},
      {"noise in front",
       {{100,
         "\x01"
         "ACK"}},
       false},
      {"a wrong code, then the code later", {{100, "GOO"}, {1500, "ACK"}}, true},
  };
  for (const auto& c : cases) {
    CodesLink link(true);
    bool matched = false;
    link.Run([&] { matched = link.side.Codes().WaitForCode("ACK"); },
             [&] {
               for (const Timed& t : c.peer) link.SendAt(t.AtMs, t.Text);
             });
    EXPECT_EQ(matched, c.matches) << c.name;
    EXPECT_TRUE(link.SentByA().empty()) << c.name << ": WaitForCode sends nothing";
  }
}

// Two characters take about 8.3 ms, so "AB" sent at 100 ends near 108.3. "CD" at 188 leaves a gap
// of about 80 ms and at 228 one of about 120 ms, on either side of the 100 ms limit.
TEST(ReadReply, SilenceOfAHundredMillisecondsEndsAReplyOnceItHasBegun) {
  const struct {
    const char* name;
    std::vector<Timed> peer;
    std::string reply;
  } cases[] = {
      {"80 ms gap is inside the reply", {{100, "AB"}, {188, "CD"}}, "ABCD"},
      {"120 ms gap ends it", {{100, "AB"}, {228, "CD"}}, "AB"},
      {"silence before the first character does not end it", {{2500, "GOO"}}, "GOO"},
      {"nothing within the limit", {{3100, "GOO"}}, ""},
  };
  for (const auto& c : cases) {
    CodesLink link(true);
    Reply reply;
    link.Run([&] { reply = link.side.Codes().ReadReply(3000); },
             [&] {
               for (const Timed& t : c.peer) link.SendAt(t.AtMs, t.Text);
             });
    EXPECT_EQ(reply.Text, c.reply) << c.name;
    // Only waiting steps count, and the collection never waits past its limit.
    EXPECT_LE(reply.WaitedSteps * kReplyStepMs, 3000) << c.name;
    if (c.reply.empty()) {
      // With no character at all the only way out is the limit, so the call must use up its whole
      // 3000 ms.
      EXPECT_NEAR(link.ended_ms, 3000, 1) << c.name;
    }
  }
}

TEST(ReadReply, KeepsTheFirst255CharactersOfALongerReply) {
  CodesLink link(true);
  std::string sent;
  // The 300 characters take 1250 ms on the line and end near 1350 ms, well inside the limit, so
  // the cut at 255 comes from the length and not from the time.
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  Reply reply;
  link.Run([&] { reply = link.side.Codes().ReadReply(3000); }, [&] { link.SendAt(100, sent); });
  EXPECT_EQ(reply.Text, sent.substr(0, 255));
}

// Three timeouts are used in turn, from TimeoutIndex on: 3000, 3000, 3500 in receive mode and
// 3500, 3500, 3000 in send mode. The long form makes twelve tries, which is four rounds: 4 x 9500
// = 38000 ms or 4 x 10000 = 40000 ms. The short form makes three tries, one round.
TEST(ExchangeSchedule, SilentPeerGetsEveryTryOnTheTableSchedule) {
  const struct {
    const char* name;
    bool receive_mode;
    int16_t start_index;
    bool short_form;
    // One entry fewer than there are tries, because the last timeout has no try after it and shows
    // only in total_ms.
    std::vector<double> gaps_ms;  // between the starts of successive tries
    double total_ms;
  } cases[] = {
      {"receive mode from index 0",
       true,
       0,
       false,
       {3000, 3000, 3500, 3000, 3000, 3500, 3000, 3000, 3500, 3000, 3000},
       38000},
      {"send mode from index 0",
       false,
       0,
       false,
       {3500, 3500, 3000, 3500, 3500, 3000, 3500, 3500, 3000, 3500, 3500},
       40000},
      {"receive mode from index 2",
       true,
       2,
       false,
       {3500, 3000, 3000, 3500, 3000, 3000, 3500, 3000, 3000, 3500, 3000},
       38000},
      {"short form, send mode", false, 0, true, {3500, 3500}, 10000},
      {"short form, receive mode from index 1", true, 1, true, {3000, 3500}, 9500},
  };
  for (const auto& c : cases) {
    CodesLink link(c.receive_mode);
    bool ok = true;
    // Set before Run, since the exchange picks its first timeout by the index it finds here.
    link.side.Transfer().TimeoutIndex = c.start_index;
    // No script is given, but the peer's port is still opened with DTR up. The tries therefore
    // fail by silence and not by loss of carrier.
    link.Run([&] {
      ok = c.short_form ? link.side.Codes().ExchangeCodeShort("GOO", "ACK")
                        : link.side.Codes().ExchangeCode("GOO", "ACK");
    });
    EXPECT_FALSE(ok) << c.name;
    const auto sent = link.SentByA();
    // Stops the test on a wrong count, as the loop below uses the number of messages to index
    // gaps_ms.
    ASSERT_EQ(sent.size(), c.gaps_ms.size() + 1) << c.name;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].second, "GOO") << c.name << " try " << i + 1;
      if (i > 0) {
        EXPECT_NEAR(sent[i].first - sent[i - 1].first, c.gaps_ms[i - 1], 1)
            << c.name << " before try " << i + 1;
      }
    }
    EXPECT_NEAR(link.ended_ms, c.total_ms, 5) << c.name;
    // Twelve or three steps through three entries land where they began.
    EXPECT_EQ(link.side.Transfer().TimeoutIndex, c.start_index) << c.name;
  }
}

// The index moves on once for each try, answered or not, and wraps from 2 to 0. The next exchange
// therefore begins with a different timeout, and resetting the index on success would shift the
// schedule of everything after it.
TEST(ExchangeSchedule, SuccessfulFirstTryStillAdvancesTheTimeoutIndex) {
  const struct {
    const char* name;
    bool short_form;
    int16_t start_index;
    int16_t end_index;
  } cases[] = {
      {"ExchangeCode from 0", false, 0, 1},
      {"ExchangeCode from 2 wraps", false, 2, 0},
      {"ExchangeCodeShort from 1", true, 1, 2},
  };
  for (const auto& c : cases) {
    CodesLink link(false);
    link.side.Transfer().TimeoutIndex = c.start_index;
    bool ok = false;
    link.Run(
        [&] {
          ok = c.short_form ? link.side.Codes().ExchangeCodeShort("ACK", "S/B")
                            : link.side.Codes().ExchangeCode("ACK", "S/B");
        },
        [&] {
          // The peer answers only once the whole code is in, because whatever reaches A before it
          // sends is thrown away.
          EXPECT_EQ(link.peer.ReceiveUntil("ACK", 1000), "ACK") << c.name;
          link.peer.Wait(150);
          link.peer.Send("S/B");
        });
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(link.SentByA().size(), 1u) << c.name;
    EXPECT_EQ(link.side.Transfer().TimeoutIndex, c.end_index) << c.name;
  }
}

TEST(ExchangeCode, WrongReplyArrivingLateStretchesTheTry) {
  // A wrong reply near the end of a try starts a fresh collection with the whole timeout, so the
  // second try starts almost two timeouts after the first.
  CodesLink link(false);
  bool ok = false;
  link.Run([&] { ok = link.side.Codes().ExchangeCode("ACK", "S/B"); },
           [&] {
             link.SendAt(3300, "GOO");
             // The second try starts near 3300 + 12.5 + 100 + 3500 = 6912.5 ms, so this reply
             // falls inside it and ends the exchange after two codes.
             link.SendAt(7300, "S/B");
           });
  EXPECT_TRUE(ok);
  const auto sent = link.SentByA();
  ASSERT_EQ(sent.size(), 2u);
  // 3300 + 12.5 ms for the reply, then 100 ms of silence ends it; the next collection is given
  // the whole 3500 ms.
  EXPECT_GT(sent[1].first, 6800);
  // The second code must go out before the peer's "S/B", or that reply would not be an answer to
  // it.
  EXPECT_LT(sent[1].first, 7300);
}

// A GOO during the tries only stops the sending; success needs one in the wait that follows. In
// send mode the three tries last 3500 + 3500 + 3000 = 10000 ms, so a GOO at 11000 finds the final
// wait although no try was answered. With a GOO at 3600 the second try ends the sending, and the
// ACK after it does not count.
TEST(ExchangeCodeThenAwait, TheCodeMustArriveDuringTheFinalWait) {
  const struct {
    const char* name;
    std::vector<Timed> peer;
    bool ok;
    std::size_t tries;
  } cases[] = {
      {"once, during the first try", {{200, "GOO"}}, false, 1},
      {"during the final wait, after three failed tries", {{11000, "GOO"}}, true, 3},
      {"during the first try and again one timeout later", {{200, "GOO"}, {3700, "GOO"}}, true, 1},
      {"twice during the tries only", {{3600, "GOO"}, {3800, "ACK"}}, false, 2},
  };
  for (const auto& c : cases) {
    CodesLink link(false);
    // Starts as the opposite of the expected result, so the case fails if the call never gets to
    // store one.
    bool ok = !c.ok;
    link.Run([&] { ok = link.side.Codes().ExchangeCodeThenAwait("S/B", "GOO"); },
             [&] {
               for (const Timed& t : c.peer) link.SendAt(t.AtMs, t.Text);
             });
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(link.SentByA().size(), c.tries) << c.name;
  }
}

TEST(SendCodeUntilByte, StopsAtTheFirstByteAndLeavesItUnread) {
  const struct {
    const char* name;
    // Counted from kStart, which lies 10 ms into the run. At -5 the byte starts at 5 ms and is in
    // by about 9.2 ms, just before the call begins.
    int64_t byte_at_ms;  // negative: before the call
    bool ok;
    std::size_t codes_sent;
  } cases[] = {
      {"byte already waiting", -5, true, 0},
      {"byte during the first wait", 500, true, 1},
      {"byte during the twelfth wait", 36000, true, 12},
      {"byte only after the twelfth wait", 38500, false, 12},
  };
  for (const auto& c : cases) {
    CodesLink link(true);
    bool ok = !c.ok;
    uint8_t byte = 0;
    bool got = false;
    link.Run(
        [&] {
          ok = link.side.Codes().SendCodeUntilByte("S/B");
          // Reads the port right after the call to show that the byte was seen but not taken.
          // After a failed call the outcome of this read is not checked.
          got = link.side.Port().PortReceiveByte(1, byte);
        },
        [&] {
          // The sum is done in signed numbers because the offset may be negative; the factor turns
          // milliseconds into the nanoseconds of the simulated clock.
          link.peer.WaitUntil(
              static_cast<uint64_t>(static_cast<int64_t>(kStart) + c.byte_at_ms * 1'000'000));
          link.peer.Send("Z");
        });
    EXPECT_EQ(ok, c.ok) << c.name;
    const auto sent = link.SentByA();
    ASSERT_EQ(sent.size(), c.codes_sent) << c.name;
    for (const auto& s : sent) EXPECT_EQ(s.second, "S/B") << c.name;
    if (c.ok) {
      EXPECT_TRUE(got && byte == 'Z') << c.name << ": the byte is left for the caller";
    }
  }
}

TEST(SendCodeUntilByte, WaitsFollowTheReplyTimeoutSchedule) {
  CodesLink link(true);
  bool ok = true;
  link.Run([&] { ok = link.side.Codes().SendCodeUntilByte("S/B"); });
  EXPECT_FALSE(ok);
  const auto sent = link.SentByA();
  ASSERT_EQ(sent.size(), 12u);
  // Starts of the first ten codes in receive mode: 3000, 3000, 3500 over and over, so each third
  // step ends on a multiple of 9500. The last two codes are covered by the count and by the end at
  // 4 x 9500 = 38000 ms.
  const double expected[] = {0, 3000, 6000, 9500, 12500, 15500, 19000, 22000, 25000, 28500};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(sent[i].first, expected[i], 1) << "code " << i + 1;
  }
  EXPECT_NEAR(link.ended_ms, 38000, 5);
  // Twelve waits are four full rounds of three, which brings the index back to 0.
  EXPECT_EQ(link.side.Transfer().TimeoutIndex, 0);
}

// Which is Second in the failed cases as well, so a caller has to look at Arrived first; Which
// alone cannot tell a BAD from no code at all.
TEST(WaitForEitherCode, ReportsWhichCodeCame) {
  const struct {
    const char* name;
    std::vector<Timed> peer;
    bool arrived;
    EitherCode which;
  } cases[] = {
      {"GOO", {{100, "GOO"}}, true, EitherCode::First},
      {"BAD", {{100, "BAD"}}, true, EitherCode::Second},
      {"something else, then BAD", {{100, "ACK"}, {2500, "BAD"}}, true, EitherCode::Second},
      {"something else, then GOO", {{100, "S/B"}, {2500, "GOO"}}, true, EitherCode::First},
      {"neither", {{100, "ACK"}}, false, EitherCode::Second},
      {"lower case goo", {{100, "goo"}}, false, EitherCode::Second},
  };
  for (const auto& c : cases) {
    CodesLink link(false);
    EitherCodeResult result;
    link.Run([&] { result = link.side.Codes().WaitForEitherCode("GOO", "BAD"); },
             [&] {
               for (const Timed& t : c.peer) link.SendAt(t.AtMs, t.Text);
             });
    EXPECT_EQ(result.Arrived, c.arrived) << c.name;
    EXPECT_EQ(result.Which, c.which) << c.name;
    // The wrong reply is the first of twelve collections (it ends 100 ms after its last
    // character arrives at 112.5 ms); the other eleven get 2000 ms each, whatever the mode's
    // reply timeouts are.
    if (!c.arrived) {
      EXPECT_NEAR(link.ended_ms, 212.5 + 11 * 2000, 2) << c.name;
    }
  }
}

TEST(CarrierLoss, EndsEveryExchangeWithFailureInsteadOfWaitingOn) {
  using Op = std::function<bool(ControlCodes&)>;
  const struct {
    const char* name;
    Op op;
    // Upper bound on the end, in ms from kStart. Carrier goes at 1000, so 1020 leaves 20 ms to
    // notice it, while 3010 allows for the first receive-mode timeout of 3000 ms to run out.
    double latest_end_ms;
  } cases[] = {
      {"ExchangeCode", [](ControlCodes& c) { return c.ExchangeCode("GOO", "ACK"); }, 1020},
      {"ExchangeCodeShort", [](ControlCodes& c) { return c.ExchangeCodeShort("GOO", "ACK"); },
       1020},
      {"ExchangeCodeThenAwait",
       [](ControlCodes& c) { return c.ExchangeCodeThenAwait("S/B", "GOO"); }, 1020},
      {"WaitForCode", [](ControlCodes& c) { return c.WaitForCode("ACK"); }, 1020},
      {"WaitForEitherCode",
       [](ControlCodes& c) { return c.WaitForEitherCode("GOO", "BAD").Arrived; }, 1020},
      // Its wait for a byte runs to the end of the current reply timeout before the next test.
      {"SendCodeUntilByte", [](ControlCodes& c) { return c.SendCodeUntilByte("S/B"); }, 3010},
  };
  for (const auto& c : cases) {
    CodesLink link(true);
    bool ok = true;
    link.Run([&] { ok = c.op(link.side.Codes()); },
             [&] {
               link.peer.WaitUntil(kStart + Milliseconds(1000));
               // Dropping DTR on the peer's side is what takes the carrier away from A.
               link.peer.SetDtr(false);
             });
    EXPECT_FALSE(ok) << c.name;
    // The lower bound shows that the call was still waiting when carrier went and had not failed
    // earlier for another reason.
    EXPECT_GE(link.ended_ms, 1000) << c.name;
    EXPECT_LE(link.ended_ms, c.latest_end_ms) << c.name;
  }
}

TEST(SendControlCode, DiscardsWhatArrivedBeforeSending) {
  CodesLink link(false);
  bool ok = true;
  link.Run(
      [&] {
        // The peer's "S/B" is complete after 12.5 ms, so it has long been waiting in A's receive
        // buffer when the exchange starts at 300 ms.
        link.side.Machine().Wait(300);  // "S/B" arrives while nobody reads
        ok = link.side.Codes().ExchangeCodeShort("ACK", "S/B");
      },
      [&] { link.SendAt(0, "S/B"); });
  EXPECT_FALSE(ok) << "a stale reply must not answer a code sent after it";
  // All three tries of the short form must go out. If the old "S/B" were kept, the first try would
  // succeed and the count would be 1.
  EXPECT_EQ(link.SentByA().size(), 3u);
}

TEST(ExchangeOpeningCode, InTurboAWholeGooWaitingWhenItStartsIsTakenAndAnythingElseThrownAway) {
  // The sender's opening begins 100 ms after kStart, with the receiver's bytes sent before it
  // (waiting unread in A's input) or during it. At 2 400 bit/s a character takes about 4.2 ms and
  // turbo's guard is 13 ms. The receiver then goes on as a faithful one does: having heard
  // nothing it can take for "ACK", it repeats its "GOO" after its reply timeout (3 s).
  constexpr uint64_t kOpeningMs = 100;
  const struct {
    const char* name;
    std::vector<Timed> peer;  // when each part leaves B, in ms from kStart
    // Turbo: the "GOO" is taken as the answer, A sends nothing and the exchange ends at once.
    bool turbo_takes;
  } cases[] = {
      {"a whole GOO", {{20, "GOO"}}, true},
      {"the first two characters of one", {{20, "GO"}}, false},
      {"a stray byte before a whole code", {{20, "XGOO"}}, false},
      {"a stray byte after a whole code", {{20, "GOOX"}}, false},
      {"a code still arriving as the opening begins", {{93, "G"}, {97, "OO"}}, true},
      {"a code whose last two characters come late", {{20, "G"}, {150, "OO"}}, false},
  };
  constexpr uint64_t kRepeatMs = 3000;
  for (const auto& c : cases) {
    for (const bool turbo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (turbo ? ", turbo" : ", standard"));
      CodesLink link(false, {}, turbo);
      bool ok = false;
      link.Run(
          [&] {
            link.side.Machine().Wait(kOpeningMs);
            ok = link.side.Codes().ExchangeOpeningCode("GOO", "GOO");
          },
          [&] {
            for (const Timed& part : c.peer) link.SendAt(part.AtMs, part.Text);
            link.SendAt(kRepeatMs, "GOO");
          });
      EXPECT_TRUE(ok);
      if (turbo && c.turbo_takes) {
        EXPECT_TRUE(link.SentByA().empty());
        EXPECT_LT(link.ended_ms, static_cast<double>(kOpeningMs + 20));
      } else {
        // What waited was thrown away: A sent its own "GOO", and the answer is the repeat.
        ASSERT_FALSE(link.SentByA().empty());
        EXPECT_EQ(link.SentByA().front().second, "GOO");
        EXPECT_GT(link.ended_ms, static_cast<double>(kRepeatMs));
      }
    }
  }
}

}  // namespace
}  // namespace kelvor::test
