// Turbo (/T) against both kinds of peer: the same messages on the wire in the same order, only
// sooner; files arrive whole in every pairing of turbo and standard ends, single and batch, on the
// UART driver and on the FOSSIL driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "machine/sim/simulation.h"
#include "protocol/control_codes.h"
#include "session/startup.h"
#include "support/captured_console.h"
#include "support/program_pair.h"
#include "support/protocol_side.h"

namespace kelvor::test {
namespace {

using sim::Direction;

TEST(Turbo, GuardIsThreeCharacterTimesWithinTwoAndOneHundredMilliseconds) {
  const struct {
    int32_t rate;
    int16_t guard_ms;
  } cases[] = {
      {300, 100},               // 3 characters take 100 ms: no gain over the ordinary ending
      {1200, 25}, {2400, 13},   // 12.5 ms, rounded up
      {9600, 4},                // 3.125 ms
      {19200, 2}, {115200, 2},  // under the floor for host lines
      {0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TurboGuardMs(c.rate), c.guard_ms) << c.rate << " bit/s";
    EXPECT_EQ(TurboGuardNanoseconds(c.rate, true, 0), c.guard_ms * 1'000'000ull);
  }
}

TEST(Turbo, WithoutAPaceTheGuardIsTwoOfTheCodesOwnCharactersWithinHalfAndOneHundredMs) {
  // Whatever the rate named: a code that came in one piece, one passed on at 115 200 bit/s
  // (two characters are 0.17 ms), at 9 600 bit/s, at 300 bit/s and slower still.
  const struct {
    uint64_t character_ns;
    uint64_t guard_ns;
  } cases[] = {{0, 300'000}, {86'806, 300'000}, {1'041'667, 2'083'334}, {33'333'333, 66'666'666},
               {60'000'000, 100'000'000}};
  for (const int32_t rate : {2400, 115200}) {
    for (const auto& c : cases) {
      EXPECT_EQ(TurboGuardNanoseconds(rate, false, c.character_ns), c.guard_ns)
          << c.character_ns << " ns a character, named " << rate << " bit/s";
    }
  }
  EXPECT_EQ(CharacterNanoseconds(3, 1'000, 201'000), 100'000u);
  EXPECT_EQ(CharacterNanoseconds(1, 1'000, 1'000), 0u);
}

TEST(Turbo, ACodeCrossedOursWhenItBeganWithinFourCharactersAndHalfTheShortestGuard) {
  // Our code begins to leave at `sent`. A peer that sent its own before the last byte of ours
  // reached it crossed ours; one that heard ours and kept its guard answered it. At every rate
  // (0: a line without one, whose characters take no time) and at a latency under half the
  // shortest guard each way, the latest crossing and the earliest answer fall on their own
  // sides; and the rule's line itself lies at four characters and half the guard, whatever the
  // latency. On a line with a pace the shortest guard is 2 ms; on one without, where a host
  // socket's latency is some tens of microseconds, 0.3 ms.
  constexpr uint64_t sent = 5'000'000'000;
  const struct {
    bool paced;
    std::vector<uint64_t> latencies;
  } kinds[] = {{true, {0, 100'000, 250'000, 450'000}}, {false, {0, 20'000, 40'000, 70'000}}};
  for (const auto& kind : kinds) {
    const uint64_t guard = TurboShortestGuardNanoseconds(kind.paced);
    for (const uint64_t rate : {300, 1200, 2400, 9600, 38400, 115200, 0}) {
      const uint64_t character = rate == 0 ? 0 : 10'000'000'000 / rate;
      for (const uint64_t latency : kind.latencies) {
        SCOPED_TRACE(std::string(kind.paced ? "paced, " : "without a pace, ") +
                     std::to_string(rate) + " bit/s, latency " + std::to_string(latency) + " ns");
        // The peer's code arrives a character and the latency after it began to leave, its last
        // byte two characters later.
        const auto arrives = [&](uint64_t peer_sends) {
          const uint64_t first = peer_sends + character + latency;
          return std::pair{first, first + 2 * character};
        };
        const uint64_t ours_reached_peer = sent + 3 * character + latency;
        const auto [crossed_first, crossed_last] = arrives(ours_reached_peer - 1);
        EXPECT_TRUE(CodeCrossedOurs(sent, crossed_first, crossed_last, guard));
        const auto [answer_first, answer_last] = arrives(ours_reached_peer + guard);
        EXPECT_FALSE(CodeCrossedOurs(sent, answer_first, answer_last, guard));
        // With more latency a crossing is later still, and past the line it looks like an
        // answer.
        const uint64_t line = sent + 4 * character + guard / 2;
        EXPECT_TRUE(CodeCrossedOurs(sent, line - 1'000, line - 1'000 + 2 * character, guard));
        EXPECT_FALSE(CodeCrossedOurs(sent, line, line + 2 * character, guard));
        EXPECT_FALSE(CodeCrossedOurs(sent, line + 1'000, line + 1'000 + 2 * character, guard));
      }
    }
  }
  EXPECT_EQ(TurboShortestGuardNanoseconds(true), 2'000'000u);
  EXPECT_EQ(TurboShortestGuardNanoseconds(false), kTurboUnpacedShortestGuardNs);
}

TEST(Turbo, SlashTInAnyCaseTurnsItOnAndNothingElseDoes) {
  const struct {
    std::vector<std::string> arguments;
    bool turbo;
  } cases[] = {
      {{"/S", "/T", "A"}, true},  {{"/t", "/R"}, true},
      {{"/S", "A"}, false},       {{"/S", "/TX", "A"}, false},  // a longer option is not /T
      {{"/S", "A", "/T"}, false},  // after the first name everything is a name
  };
  for (const auto& c : cases) {
    SessionSettings settings;
    CapturedConsole console;
    ParseOptions(c.arguments, FirstFileName(c.arguments, {}), settings, console);
    EXPECT_EQ(settings.Turbo, c.turbo) << c.arguments[1];
    EXPECT_EQ(console.Text(), "");
  }
}

struct Outcome {
  std::vector<std::string> SenderSaid;    // each side's messages, a repeat of the one before
  std::vector<std::string> ReceiverSaid;  // shown once (retries differ with timing only)
  std::vector<uint8_t> Received;
  bool SenderComplete = false;
  bool ReceiverComplete = false;
  uint64_t EndedNs = 0;
  uint64_t SenderEndedNs = 0;
  uint64_t ReceiverEndedNs = 0;
  std::vector<WireMessage> Messages;
};

std::vector<std::string> WithoutRepeats(const std::vector<WireMessage>& messages, Direction dir) {
  std::vector<std::string> said;
  for (const WireMessage& m : From(messages, dir)) {
    const std::string text = m.Describe();
    if (said.empty() || said.back() != text) said.push_back(text);
  }
  return said;
}

// `paced`: whether the ends are told that their line has a pace (a host socket has none).
Outcome Transfer(bool turbo_sender, bool turbo_receiver, int32_t rate,
                 const std::vector<uint8_t>& content, sim::CableOptions cable = {},
                 bool paced = true) {
  sim::Simulation sim(cable);
  ProtocolSide sender(sim.A(), {.ReceiveMode = false, .Rate = rate, .Turbo = turbo_sender});
  ProtocolSide receiver(sim.B(), {.ReceiveMode = true, .Rate = rate, .Turbo = turbo_receiver});
  sender.Settings().PacedLine = paced;
  receiver.Settings().PacedLine = paced;
  sim.Run([&] { sender.SendFile(content); }, [&] { receiver.ReceiveFile(); });
  // Shorter than any pause between two messages of one side, longer than between two bytes of
  // one message: a byte takes 4.2 ms at 2400 bit/s; turbo's guard alone is 13 ms there, and at
  // 115 200 bit/s without a pace 0.3 ms.
  const uint64_t gap_ns = rate >= 19200 ? (paced ? 1'000'000 : 300'000) : 6'000'000;
  const std::vector<WireMessage> messages = WireMessagesApart(sim.Log(), gap_ns);
  Outcome outcome;
  outcome.SenderSaid = WithoutRepeats(messages, Direction::AToB);
  outcome.ReceiverSaid = WithoutRepeats(messages, Direction::BToA);
  outcome.Received = receiver.File().Content();
  outcome.SenderComplete = sender.Transfer().TransferComplete;
  outcome.ReceiverComplete = receiver.Transfer().TransferComplete;
  outcome.EndedNs = std::max(sender.EndedAt(), receiver.EndedAt());
  outcome.SenderEndedNs = sender.EndedAt();
  outcome.ReceiverEndedNs = receiver.EndedAt();
  outcome.Messages = messages;
  return outcome;
}

TEST(Turbo, EveryPairingSendsTheStandardMessagesInTheirOrderAndIsNeverSlower) {
  for (const int32_t rate : {2400, 115200}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{249}, std::size_t{3000}}) {
      const std::vector<uint8_t> content = TestContent(size, static_cast<uint32_t>(size + 1));
      const Outcome standard = Transfer(false, false, rate, content);
      ASSERT_EQ(standard.Received, content);
      const struct {
        const char* name;
        bool sender;
        bool receiver;
      } pairings[] = {
          {"turbo sender, standard receiver", true, false},
          {"standard sender, turbo receiver", false, true},
          {"both turbo", true, true},
      };
      for (const auto& p : pairings) {
        SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(size) + " bytes at " +
                     std::to_string(rate) + " bit/s");
        const Outcome turbo = Transfer(p.sender, p.receiver, rate, content);
        EXPECT_EQ(turbo.Received, content);
        EXPECT_TRUE(turbo.SenderComplete);
        EXPECT_TRUE(turbo.ReceiverComplete);
        EXPECT_EQ(turbo.SenderSaid, standard.SenderSaid);
        // A turbo receiver answers the sender's closing "S/B" with its own, as the sender's
        // closing asks; its second "GOO" of the data phase's opening comes sooner, and a repeat
        // shows once.
        std::vector<std::string> receiver_said = standard.ReceiverSaid;
        if (p.receiver) receiver_said.push_back("B>A S/B");
        EXPECT_EQ(turbo.ReceiverSaid, receiver_said);
        EXPECT_LT(turbo.EndedNs, standard.EndedNs);
      }
    }
  }
}

// From the start of the header-only block to the end of the last data block, per data block.
double MsPerDataBlock(const Outcome& outcome) {
  std::vector<WireMessage> blocks;
  for (const WireMessage& m : From(outcome.Messages, Direction::AToB)) {
    if (m.Bytes.size() != 3) blocks.push_back(m);
  }
  // The type block, the header-only block, then the data blocks.
  const double span = Ms(blocks.back().EndNs - blocks[1].StartNs);
  return span / static_cast<double>(blocks.size() - 2);
}

TEST(Turbo, BothEndsTurboSpendNoDeadTimeOnAFastLine) {
  // 13 data blocks of 255 bytes at 115 200 bit/s: 22 ms of bytes each. The standard run pays
  // three 100 ms reply endings per block on top, a reply timeout at stage 6 and three at stage 12;
  // turbo pays three 2 ms guards per block, and one quiet reply timeout at the end.
  const std::vector<uint8_t> content = TestContent(3000);
  const Outcome standard = Transfer(false, false, 115200, content);
  const Outcome turbo = Transfer(true, true, 115200, content);
  ASSERT_EQ(turbo.Received, content);
  EXPECT_GT(MsPerDataBlock(standard), 320);
  EXPECT_LT(MsPerDataBlock(turbo), 35);
  // Stage 6's wait for a second "GOO" and two of stage 12's three tries are gone.
  EXPECT_LT(Ms(turbo.EndedNs), Ms(standard.EndedNs) - 3000 - 2 * 3000 - 12 * 280);
}

TEST(Turbo, TheSteadyBlockExchangeCostsItsBytesAndEachEndsWaitsAndNothingMore) {
  // One block's cycle: "ACK", "S/B", the block, "GOO", each sent once the code before it has
  // ended. The sender ends two of those replies, the receiver one: a standard end after 100 ms of
  // silence, a turbo end after its guard. Nothing in the steady exchange is taken for a crossed
  // code, which would cost a turbo end the 100 ms here.
  const std::vector<uint8_t> content = TestContent(3000);
  for (const int32_t rate : {2400, 9600, 115200}) {
    for (const auto& [sender_turbo, receiver_turbo] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
          std::pair{true, true}}) {
      SCOPED_TRACE(std::to_string(rate) + " bit/s" + (sender_turbo ? ", turbo sender" : "") +
                   (receiver_turbo ? ", turbo receiver" : ""));
      const Outcome outcome = Transfer(sender_turbo, receiver_turbo, rate, content);
      std::vector<uint64_t> starts;
      for (const WireMessage& m : From(outcome.Messages, Direction::AToB)) {
        if (m.Bytes.size() == 255) starts.push_back(m.StartNs);
      }
      ASSERT_GE(starts.size(), 10u);
      const double wait_ms = 100;
      const double guard_ms = TurboGuardMs(rate);
      const double expected = (255 + 3 * 3) * 10 * 1000.0 / rate +
                              2 * (sender_turbo ? guard_ms : wait_ms) +
                              (receiver_turbo ? guard_ms : wait_ms);
      for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_NEAR(Ms(starts[i] - starts[i - 1]), expected, 0.01) << "block " << i;
      }
    }
  }
}

TEST(Turbo, OnALineWithoutAPaceTheGuardIsWhatTheLinesOwnCharactersNeed) {
  // A line without a pace, whatever rate it is named: at 115 200 bit/s a code's characters follow
  // each other 87 us apart, and the guard is the shortest, 0.3 ms, not 2 ms; at 2 400 bit/s
  // (something on the way passes bytes on at that pace) it is two of those characters, where a
  // line with that pace keeps three, rounded up to whole milliseconds.
  const std::vector<uint8_t> content = TestContent(3000);
  const auto block_cycle_ms = [&](int32_t rate, bool paced) {
    const Outcome outcome = Transfer(true, true, rate, content, {}, paced);
    EXPECT_EQ(outcome.Received, content);
    std::vector<uint64_t> starts;
    for (const WireMessage& m : From(outcome.Messages, Direction::AToB)) {
      if (m.Bytes.size() == 255) starts.push_back(m.StartNs);
    }
    return starts.size() < 2 ? 0.0 : Ms(starts[1] - starts[0]);
  };
  for (const int32_t rate : {2400, 115200}) {
    SCOPED_TRACE(std::to_string(rate) + " bit/s");
    const double character_ms = 10 * 1000.0 / rate;
    const double bytes_ms = (255 + 3 * 3) * character_ms;
    EXPECT_NEAR(block_cycle_ms(rate, true), bytes_ms + 3 * TurboGuardMs(rate), 0.01);
    const double unpaced_guard_ms = std::max(0.3, 2 * character_ms);
    EXPECT_NEAR(block_cycle_ms(rate, false), bytes_ms + 3 * unpaced_guard_ms, 0.01);
  }
}

TEST(Turbo, AStandardSenderFacingATurboReceiverWaitsNeitherForTheSecondGooNorOutItsClosing) {
  // Stage 6: the standard sender hears one "GOO" in its tries and waits for the next, which a
  // standard receiver sends a reply timeout later (3 s); a turbo receiver sends it once the
  // sender's collection of the first has ended. Stage 12: the standard sender's "S/B" until "S/B"
  // waits out three tries (10 s) for an answer only a turbo receiver gives. The sender's messages
  // stay the standard ones, in their order.
  for (const int32_t rate : {2400, 115200}) {
    SCOPED_TRACE(std::to_string(rate) + " bit/s");
    const std::vector<uint8_t> content = TestContent(600);
    const Outcome standard = Transfer(false, false, rate, content);
    const Outcome turbo = Transfer(false, true, rate, content);
    EXPECT_EQ(turbo.Received, content);
    EXPECT_TRUE(turbo.SenderComplete);
    EXPECT_EQ(turbo.SenderSaid, standard.SenderSaid);
    // A reply timeout at stage 6 and at least three at stage 12, less a reply ending each.
    EXPECT_GT(Ms(standard.SenderEndedNs - turbo.SenderEndedNs), 3000 + 3000 + 3000 + 3000 - 500);
    if (rate == 115200) {
      EXPECT_LT(Ms(turbo.SenderEndedNs), 3000);
    }
    // The sender's closing ended on the answer, at most a reply ending after the receiver left.
    EXPECT_LT(Ms(turbo.SenderEndedNs - turbo.ReceiverEndedNs), 150);
  }
}

TEST(Turbo, AWantedCodeRunTogetherWithMoreBytesIsStillJudgedWhole) {
  // "S/B" followed within the guard by more bytes is not "S/B": the sender keeps asking. With a
  // pace and without one (where the guard is measured on the code's own characters), slow and
  // fast.
  for (const bool paced : {true, false}) {
    for (const int32_t rate : {2400, 115200}) {
      SCOPED_TRACE(std::to_string(rate) + (paced ? " bit/s" : " bit/s without a pace"));
      sim::Simulation sim;
      ProtocolSide sender(sim.A(), {.ReceiveMode = false, .Rate = rate, .Turbo = true});
      ProtocolSide peer(sim.B(), {.ReceiveMode = true, .Rate = rate});
      sender.Settings().PacedLine = paced;
      peer.Settings().PacedLine = paced;
      bool answered = true;
      sim.Run(
          [&] {
            sender.OpenPort();
            answered = sender.Codes().ExchangeCodeShort("ACK", "S/B");
          },
          [&] {
            peer.OpenPort();
            for (int i = 0; i < 3; ++i) {
              sim.B().Wait(500);
              peer.Codes().SendControlCode("S/BS/B");
              sim.B().Wait(3000);
            }
          });
      EXPECT_FALSE(answered);
    }
  }
}

// When the type block, the first message of the sender's that is no code, began.
uint64_t TypeBlockStart(const Outcome& outcome) {
  for (const WireMessage& m : From(outcome.Messages, Direction::AToB)) {
    if (m.Bytes.size() != 3) return m.StartNs;
  }
  return UINT64_MAX;
}

TEST(Turbo, ACodeThatCrossedOursIsEndedAsTheStandardEndEndsIt) {
  // Both ends start together, so the two opening "GOO"s cross on the wire. A turbo sender that
  // answered the receiver's at once would run its "ACK" into the "GOO" of its own that a faithful
  // receiver is still collecting, and both would wait out two reply timeouts.
  const std::vector<uint8_t> content = TestContent(3000);
  for (const int32_t rate : {2400, 115200}) {
    const Outcome standard = Transfer(false, false, rate, content);
    for (const auto& [sender_turbo, receiver_turbo] :
         {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
      SCOPED_TRACE(std::to_string(rate) + " bit/s" + (sender_turbo ? ", turbo sender" : "") +
                   (receiver_turbo ? ", turbo receiver" : ""));
      const Outcome turbo = Transfer(sender_turbo, receiver_turbo, rate, content);
      EXPECT_EQ(turbo.Received, content);
      EXPECT_LE(TypeBlockStart(turbo), TypeBlockStart(standard));
    }
  }
}

TEST(Turbo, ASenderWhoseClosingSBWasLostAnswersTheReceiversRepeatedSYNBeforeGoingOn) {
  // The closing "S/B" is the last thing the sender sends; with any of its bytes lost the faithful
  // receiver repeats its "SYN" after its reply timeout and the 100 ms that end what it got. The
  // sender must still be listening then, and may go on (to a batch header) only once the
  // receiver has its "S/B". Three sizes put the closing at each point of the timeouts' schedule.
  for (const std::size_t size : {std::size_t{100}, std::size_t{300}, std::size_t{600}}) {
    const std::vector<uint8_t> content = TestContent(size);
    const Outcome clean = Transfer(true, false, 9600, content);
    std::size_t sent = 0;
    for (const WireMessage& m : From(clean.Messages, Direction::AToB)) sent += m.Bytes.size();
    for (std::size_t lost = sent - 3; lost < sent; ++lost) {
      SCOPED_TRACE(std::to_string(size) + " bytes, byte " + std::to_string(lost) + " lost");
      sim::CableOptions cable;
      sim::ScriptedFault fault;
      fault.ByteIndex = lost;
      fault.Kind = sim::FaultKind::Drop;
      cable.Faults.push_back(fault);
      const Outcome damaged = Transfer(true, false, 9600, content, cable);
      EXPECT_TRUE(damaged.SenderComplete);
      EXPECT_TRUE(damaged.ReceiverComplete);
      // The receiver's repeated "SYN" was answered: it left its closing before the sender left
      // its own, on the "S/B" it heard and not after its tries ran out.
      EXPECT_LT(damaged.ReceiverEndedNs, damaged.SenderEndedNs);
    }
  }
}

struct FileSpec {
  const char* Name;
  int Size;
};

TEST(Turbo, WholeRunsSucceedInEveryPairingOnBothDrivers) {
  const std::vector<FileSpec> single{{"REPORT.TXT", 3000}};
  const std::vector<FileSpec> batch{{"ONE.BIN", 2000}, {"EMPTY.DAT", 0}, {"THREE.BIN", 700}};
  for (const bool batch_run : {false, true}) {
    for (const bool fossil : {false, true}) {
      for (const auto& [sender_turbo, receiver_turbo] :
           {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(batch_run ? "batch" : "single") +
                     (fossil ? ", FOSSIL" : ", UART") + (sender_turbo ? ", turbo sender" : "") +
                     (receiver_turbo ? ", turbo receiver" : ""));
        sim::SimulationOptions setup;
        if (fossil) {
          setup.MachineA.Fossil = FossilDriverOptions{};
          setup.MachineB.Fossil = FossilDriverOptions{};
        }
        ProgramPair pair({}, setup);
        pair.A().Environment.UseFossil = fossil;
        pair.B().Environment.UseFossil = fossil;
        const std::vector<FileSpec>& files = batch_run ? batch : single;
        std::string names;
        std::vector<std::string> expected_files;
        for (std::size_t i = 0; i < files.size(); ++i) {
          pair.A().Directory.WriteFile(files[i].Name, TestData(files[i].Size, int(i)));
          names += std::string(" ") + files[i].Name;
          expected_files.push_back(files[i].Name);
        }
        std::sort(expected_files.begin(), expected_files.end());
        const std::string sender = std::string("/S /B9600") + (sender_turbo ? " /T" : "");
        const std::string receiver = std::string("/R /B9600") + (receiver_turbo ? " /T" : "");
        if (batch_run) {
          pair.Run(sender + " /M" + names, receiver + " /M");
        } else {
          pair.Run(sender + names, receiver + names);
        }
        EXPECT_EQ(pair.A().Status, 0);
        EXPECT_EQ(pair.B().Status, 0);
        EXPECT_EQ(pair.B().Files(), expected_files);
        for (std::size_t i = 0; i < files.size(); ++i) {
          EXPECT_EQ(pair.B().Directory.ReadFile(files[i].Name), TestData(files[i].Size, int(i)))
              << files[i].Name;
        }
      }
    }
  }
}

struct PairRun {
  std::optional<int> SenderStatus;
  std::optional<int> ReceiverStatus;
  bool FilesWhole = false;
  double EndedMs = 0;
  std::vector<WireMessage> Messages;
};

// Whole programs at 115 200 bit/s; the sender starts `sender_late_ms` after the receiver.
PairRun RunPrograms(bool sender_turbo, bool receiver_turbo, const std::vector<FileSpec>& files,
                    bool batch, uint64_t sender_late_ms = 0) {
  sim::SimulationOptions setup;
  setup.StartDelayNanosecondsA = sim::Milliseconds(sender_late_ms);
  ProgramPair pair({}, setup);
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    pair.A().Directory.WriteFile(files[i].Name, TestData(files[i].Size, int(i)));
    names += std::string(" ") + files[i].Name;
  }
  const std::string sender = std::string("/S /B115200") + (sender_turbo ? " /T" : "");
  const std::string receiver = std::string("/R /B115200") + (receiver_turbo ? " /T" : "");
  if (batch) {
    pair.Run(sender + " /M" + names, receiver + " /M");
  } else {
    pair.Run(sender + names, receiver + names);
  }
  PairRun run;
  run.SenderStatus = pair.A().Status;
  run.ReceiverStatus = pair.B().Status;
  run.FilesWhole = pair.B().Files().size() == files.size();
  for (std::size_t i = 0; i < files.size() && run.FilesWhole; ++i) {
    run.FilesWhole = pair.B().Directory.ReadFile(files[i].Name) == TestData(files[i].Size, int(i));
  }
  run.EndedMs = Ms(pair.Simulation().NowNanoseconds());
  run.Messages = WireMessages(pair.Simulation().Log(), 1);
  return run;
}

TEST(Turbo, AReceiverWhoseOpeningTheSendersStartThrewAwaySendsItAgainOnceTheSendersGooGoesUnanswered) {
  // The receiver starts 5 ms before the sender: its "GOO" is there before the sender opens its
  // line, and the sender's start throws it away. The sender then sends its own "GOO" and waits;
  // a standard receiver repeats its "GOO" after its reply timeout (3 s), a turbo one as soon as
  // the sender's "GOO" has gone unanswered for kPeersOpeningWaitMs.
  const std::vector<FileSpec> file{{"DATA.BIN", 600}};
  for (const bool sender_turbo : {false, true}) {
    SCOPED_TRACE(sender_turbo ? "turbo sender" : "standard sender");
    const PairRun standard = RunPrograms(sender_turbo, false, file, false, 5);
    const PairRun turbo = RunPrograms(sender_turbo, true, file, false, 5);
    EXPECT_TRUE(turbo.FilesWhole);
    const auto type_block = [](const PairRun& run) {
      for (const WireMessage& m : From(run.Messages, Direction::AToB)) {
        if (m.Bytes.size() == 8) return Ms(m.StartNs);
      }
      return 1e9;
    };
    EXPECT_GT(type_block(standard), 3000);
    // The sender's "GOO" ends by silence, the receiver waits and repeats its "GOO"; the
    // receiver's "S/B" waits until the sender's collection of the repeat has surely ended (the
    // "ACK" that answers the repeat comes within that hold), and ends by the sender's silence
    // before the type block: 5 ms late, two reply endings, the wait and the hold, and a margin
    // for the bytes.
    EXPECT_LT(type_block(turbo),
              5 + 2 * 100 + kPeersOpeningWaitMs + OfferAgainMs(115200, true) + 50);
  }
}

TEST(Turbo, ABatchMovesAtTheLinesOwnSpeedBetweenTwoTurboEndsAndDisturbsNoStandardSender) {
  // Five small files. Between files a standard sender waits 8 s before each header and 1 s after
  // it; a turbo sender sends the header as soon as a turbo receiver says it waits for one, and
  // answers the receiver's "GOO" without a "GOO" of its own. A standard sender facing a turbo
  // receiver sends exactly what it sends to a standard one, in the same order.
  const std::vector<FileSpec> files{{"A.BIN", 300}, {"B.BIN", 600}, {"C.BIN", 900},
                                    {"D.BIN", 1200}, {"E.BIN", 1500}};
  const PairRun standard = RunPrograms(false, false, files, true);
  const PairRun turbo_pair = RunPrograms(true, true, files, true);
  const PairRun turbo_receiver = RunPrograms(false, true, files, true);
  const PairRun turbo_sender = RunPrograms(true, false, files, true);
  for (const PairRun* run : {&standard, &turbo_pair, &turbo_receiver, &turbo_sender}) {
    EXPECT_EQ(run->SenderStatus, 0);
    EXPECT_EQ(run->ReceiverStatus, 0);
    EXPECT_TRUE(run->FilesWhole);
  }
  EXPECT_LT(turbo_pair.EndedMs, 5000);
  EXPECT_LT(turbo_receiver.EndedMs, 70000);
  EXPECT_LE(turbo_sender.EndedMs, standard.EndedMs);
  EXPECT_EQ(WithoutRepeats(turbo_receiver.Messages, Direction::AToB),
            WithoutRepeats(standard.Messages, Direction::AToB));
  // The turbo sender answers each file's opening "GOO" with "ACK": it never sends one of its own.
  for (const WireMessage& m : From(turbo_pair.Messages, Direction::AToB)) {
    EXPECT_NE(m.Describe(), "A>B GOO");
  }
}

}  // namespace
}  // namespace kelvor::test
