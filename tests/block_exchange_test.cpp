// One block from one simulated PC to the other: the handshake, the checks, the retries and what
// both consoles show, under virtual time.
#include "protocol/block_exchange.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/sim/peer_port.h"
#include "machine/sim/simulation.h"
#include "protocol/blocks.h"
#include "support/protocol_side.h"

namespace kelvor::test {
namespace {

using sim::Direction;

std::string Blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

std::string StatusLine(int32_t count) {
  return "Bytes Transferred: " + std::to_string(count) + Blanks(16) + "\r";
}

// The retry message as a side writes it while BytesTransferred is `count`.
std::string RetryMessage(int32_t count, int retry, int blanks) {
  const std::string head = count == -1 ? "Synchronizing Error - Retry "
                                       : std::to_string(count) + " - BAD BLOCK - Retry ";
  return head + std::to_string(retry) + Blanks(blanks) + "\r\n\r\n";
}

// The blocks (anything but a three-character code) one direction carried, as sent.
std::vector<std::vector<uint8_t>> BlocksSent(const sim::WireLog& log, Direction dir) {
  std::vector<std::vector<uint8_t>> blocks;
  for (const WireMessage& m : From(WireMessages(log), dir)) {
    if (m.Bytes.size() != 3) blocks.push_back(m.Bytes);
  }
  return blocks;
}

// A whole block of `length` bytes, sealed, with data bytes derived from `seed`.
BlockBuffer SealedBlock(int length, uint16_t number, uint8_t next, uint8_t seed) {
  BlockBuffer block;
  for (int i = BlockBuffer::kHeaderSize; i < length; ++i) {
    block.Bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  }
  SealBlock(block, length, number, next);
  return block;
}

std::vector<uint8_t> Prefix(const BlockBuffer& block, int length) {
  return {block.Bytes.begin(), block.Bytes.begin() + length};
}

struct BlockLink {
  explicit BlockLink(sim::CableOptions cable = {})
      : sim(std::move(cable)),
        sender(sim.A(), {.ReceiveMode = false}),
        receiver(sim.B(), {.ReceiveMode = true}) {}

  // The receiver first hears the sender's opening "ACK", as it does in a file's sequence, where
  // the "ACK" closes the exchange before each block.
  void Run(const std::function<void()>& send, const std::function<void()>& receive) {
    sim.Run(
        [&] {
          sender.OpenPort();
          send();
          // Lets the driver finish sending what the side queued last.
          sender.Port().Wait(100);
        },
        [&] {
          receiver.OpenPort();
          ASSERT_TRUE(receiver.Codes().WaitForCode("ACK"));
          receive();
        });
  }

  sim::Simulation sim;
  ProtocolSide sender;
  ProtocolSide receiver;
};

TEST(ShowProgress, WritesTheStatusLineEndedByACarriageReturnAlone) {
  const struct {
    int32_t count;
    std::string line;
  } cases[] = {
      {-1, "Bytes Transferred: Synchronizing\r"},
      {0, "Bytes Transferred: 0                \r"},
      {4960, "Bytes Transferred: 4960                \r"},
      {100000, "Bytes Transferred: 100000                \r"},
  };
  sim::Simulation sim;
  ProtocolSide side(sim.A(), {});
  for (const auto& c : cases) {
    side.Screen().Clear();
    side.Blocks().ShowProgress(c.count);
    EXPECT_EQ(side.Screen().Text(), c.line) << c.count;
  }
}

TEST(BlockExchange, CorruptedBlockIsAnsweredBadAndSentAgainUnchanged) {
  const struct {
    const char* name;
    int32_t count_before;
    int16_t length;
    uint16_t number;
    uint8_t next;
  } cases[] = {
      {"type block while synchronizing", -1, 8, 0, 201},
      {"data block after 4960 bytes", 4960, 40, 151, 40},
      {"longest block", 4960, 255, 0xFF14, 7},
  };
  for (const auto& c : cases) {
    // The sender's "ACK" is bytes 0 to 2 that way; the block follows, and one of its data bytes
    // (the type byte for the type block) is damaged on its way.
    sim::ScriptedFault damage;
    damage.Dir = Direction::AToB;
    damage.ByteIndex = 3 + 7;
    damage.Kind = sim::FaultKind::Corrupt;
    damage.XorMask = 0x20;
    sim::CableOptions cable;
    cable.Faults.push_back(damage);
    BlockLink link(std::move(cable));
    const BlockBuffer expected = SealedBlock(c.length, c.number, c.next, 3);
    link.sender.Transfer().Block = expected;
    link.sender.Transfer().BytesTransferred = c.count_before;
    link.receiver.Transfer().BytesTransferred = c.count_before;
    bool sent = false;
    bool received = false;
    link.Run(
        [&] {
          sent = link.sender.Blocks().SendBlock(c.number, c.length, c.next);
          // The "ACK" that closes the receiver's "GOO" begins the sender's next step.
          link.sender.Codes().SendControlCode("ACK");
        },
        [&] { received = link.receiver.Blocks().ReceiveBlock(c.length); });

    EXPECT_TRUE(sent) << c.name;
    EXPECT_TRUE(received) << c.name;
    const auto blocks = BlocksSent(link.sim.Log(), Direction::AToB);
    ASSERT_EQ(blocks.size(), 2u) << c.name;
    EXPECT_EQ(blocks[0], Prefix(expected, c.length)) << c.name;
    EXPECT_EQ(blocks[1], blocks[0]) << c.name << ": the second try sends the same bytes";
    EXPECT_EQ(Prefix(link.receiver.Transfer().Block, c.length), Prefix(expected, c.length))
        << c.name;
    EXPECT_EQ(Describe(From(WireMessages(link.sim.Log()), Direction::BToA)),
              (std::vector<std::string>{"B>A S/B", "B>A BAD", "B>A S/B", "B>A GOO"}))
        << c.name;

    const int32_t count_after = c.count_before + c.length - BlockBuffer::kHeaderSize;
    EXPECT_EQ(link.sender.Screen().Text(),
              RetryMessage(c.count_before, 1, 19) + StatusLine(count_after))
        << c.name;
    EXPECT_EQ(link.receiver.Screen().Text(),
              RetryMessage(c.count_before, 1, 16) + StatusLine(count_after))
        << c.name;
    EXPECT_EQ(link.sender.Transfer().BytesTransferred, count_after) << c.name;
    EXPECT_EQ(link.receiver.Transfer().BytesTransferred, count_after) << c.name;
  }
}

// The byte count is 32 bits wide: a good block that would take it past its maximum ends the
// transfer unanswered instead of wrapping it, and one that just fits is accepted.
TEST(BlockExchange, ReceivedCountNeverPassesItsThirtyTwoBits) {
  constexpr int32_t kMax = 2147483647;
  const struct {
    const char* name;
    int32_t count_before;
    bool accepted;
  } cases[] = {
      {"fills the count exactly", kMax - 248, true},
      {"one byte too many", kMax - 247, false},
      {"at the maximum already", kMax, false},
  };
  for (const auto& c : cases) {
    BlockLink link;
    link.sender.Transfer().Block = SealedBlock(255, 17, 255, 5);
    link.receiver.Transfer().BytesTransferred = c.count_before;
    bool received = !c.accepted;
    link.Run(
        [&] {
          link.sender.Blocks().SendBlock(17, 255, 255);
          link.sender.Codes().SendControlCode("ACK");
        },
        [&] { received = link.receiver.Blocks().ReceiveBlock(255); });

    EXPECT_EQ(received, c.accepted) << c.name;
    const std::vector<std::string> answers =
        Describe(From(WireMessages(link.sim.Log()), Direction::BToA));
    if (c.accepted) {
      EXPECT_EQ(link.receiver.Transfer().BytesTransferred, kMax) << c.name;
      EXPECT_EQ(answers, (std::vector<std::string>{"B>A S/B", "B>A GOO"})) << c.name;
    } else {
      EXPECT_EQ(link.receiver.Transfer().BytesTransferred, c.count_before) << c.name;
      EXPECT_EQ(answers, (std::vector<std::string>{"B>A S/B"})) << c.name;
      EXPECT_EQ(link.receiver.Screen().Text(), "") << c.name;
      EXPECT_EQ(link.receiver.Transfer().Failure.What(), TransferFailure::Kind::TooLarge) << c.name;
    }
  }
}

TEST(BlockExchange, TwelveBadAnswersEndBothSides) {
  // The receiver expects fewer bytes than the type block has, so no try can ever be accepted.
  const struct {
    const char* name;
    int16_t expected_length;
  } cases[] = {
      {"more bytes than expected, the rest not stored", 7},
      {"a block announced shorter than 7 bytes", 6},
  };
  constexpr uint8_t kUntouched = 0xEE;
  for (const auto& c : cases) {
    BlockLink link;
    const BlockBuffer type_block = SealedBlock(8, 0, 201, 1);
    link.sender.Transfer().Block = type_block;
    link.receiver.Transfer().Block.Bytes.fill(kUntouched);
    bool sent = true;
    bool received = true;
    link.Run([&] { sent = link.sender.Blocks().SendBlock(0, 8, 201); },
             [&] { received = link.receiver.Blocks().ReceiveBlock(c.expected_length); });

    EXPECT_FALSE(sent) << c.name;
    EXPECT_FALSE(received) << c.name;
    const auto blocks = BlocksSent(link.sim.Log(), Direction::AToB);
    ASSERT_EQ(blocks.size(), 12u) << c.name;
    for (const auto& block : blocks) EXPECT_EQ(block, Prefix(type_block, 8)) << c.name;

    std::string sender_text;
    for (int retry = 1; retry <= 12; ++retry) sender_text += RetryMessage(-1, retry, 19);
    sender_text += "Bytes Transferred: Synchronizing\r";
    EXPECT_EQ(link.sender.Screen().Text(), sender_text) << c.name;
    // Its twelfth "BAD" is never acknowledged: that exchange fails and ends the block at once.
    std::string receiver_text;
    for (int retry = 1; retry <= 11; ++retry) receiver_text += RetryMessage(-1, retry, 16);
    EXPECT_EQ(link.receiver.Screen().Text(), receiver_text) << c.name;

    const auto& stored = link.receiver.Transfer().Block.Bytes;
    for (std::size_t i = static_cast<std::size_t>(c.expected_length); i < 8; ++i) {
      EXPECT_EQ(stored[i], kUntouched) << c.name << ": position " << i + 1 << " stored";
    }
    EXPECT_EQ(link.sender.Transfer().BytesTransferred, -1) << c.name;
    EXPECT_EQ(link.receiver.Transfer().BytesTransferred, -1) << c.name;
  }
}

// A sender played byte by byte on A against the receiving side on B.
struct ScriptedSender {
  ScriptedSender() : receiver(sim.B(), {.ReceiveMode = true}), peer(sim.A()) {}

  // Reads until `code` has come, then keeps quiet as long as a real end would before answering.
  void Await(std::string_view code) {
    const std::string got = peer.ReceiveUntil(code, 10000);
    EXPECT_TRUE(got.ends_with(code)) << "waited for " << code << ", got " << got;
    peer.Wait(150);
  }

  sim::Simulation sim;
  ProtocolSide receiver;
  sim::PeerPort peer;
};

TEST(BlockExchange, MisshapenFirstTryIsAnsweredBadThenTheGoodBlockAccepted) {
  const struct {
    const char* name;
    int16_t expected_length;
    // What the first try sends: bytes, then after a pause more bytes.
    std::function<std::vector<uint8_t>(const BlockBuffer&)> first;
    int pause_ms;
    std::function<std::vector<uint8_t>(const BlockBuffer&)> rest;
    bool answered_bad;
  } cases[] = {
      {"a stray control code where the block is expected", 8,
       [](const BlockBuffer&) {
         return std::vector<uint8_t>{'S', 'Y', 'N'};
       },
       0, nullptr, true},
      {"a gap of 600 ms inside the block", 40, [](const BlockBuffer& b) { return Prefix(b, 20); },
       600,
       [](const BlockBuffer& b) {
         return std::vector<uint8_t>(b.Bytes.begin() + 20, b.Bytes.begin() + 40);
       },
       true},
      {"a gap of 400 ms inside the block is waited out", 40,
       [](const BlockBuffer& b) { return Prefix(b, 20); }, 400,
       [](const BlockBuffer& b) {
         return std::vector<uint8_t>(b.Bytes.begin() + 20, b.Bytes.begin() + 40);
       },
       false},
      // Its checksums hold over the 8 bytes that came, but 9 were announced.
      {"a shorter block whose own checksums hold", 9,
       [](const BlockBuffer&) { return Prefix(SealedBlock(8, 0, 201, 2), 8); }, 0, nullptr, true},
  };
  for (const auto& c : cases) {
    ScriptedSender link;
    const BlockBuffer good = SealedBlock(c.expected_length, 0, 201, 9);
    bool received = false;
    link.sim.Run(
        [&] {
          link.peer.Open(2400);
          link.Await("S/B");
          link.peer.Send(c.first(good));
          if (c.rest) {
            link.peer.Wait(c.pause_ms);
            link.peer.Send(c.rest(good));
          }
          if (c.answered_bad) {
            link.Await("BAD");
            link.peer.Send("ACK");
            link.Await("S/B");
            link.peer.Send(Prefix(good, c.expected_length));
          }
          link.Await("GOO");
          link.peer.Send("ACK");
        },
        [&] {
          link.receiver.OpenPort();
          received = link.receiver.Blocks().ReceiveBlock(c.expected_length);
        });
    EXPECT_TRUE(received) << c.name;
    EXPECT_EQ(Prefix(link.receiver.Transfer().Block, c.expected_length),
              Prefix(good, c.expected_length))
        << c.name;
    const int32_t count = -1 + c.expected_length - BlockBuffer::kHeaderSize;
    EXPECT_EQ(link.receiver.Screen().Text(),
              (c.answered_bad ? RetryMessage(-1, 1, 16) : "") + StatusLine(count))
        << c.name;
  }
}

TEST(BlockExchange, UnansweredHandshakeGivesUpAtOnce) {
  // Neither side writes a retry message or a status line when its peer stops answering.
  {
    ScriptedSender link;
    bool received = true;
    link.sim.Run([&] { link.peer.Open(2400); },
                 [&] {
                   link.receiver.OpenPort();
                   received = link.receiver.Blocks().ReceiveBlock(8);
                 });
    EXPECT_FALSE(received) << "no byte answers twelve S/B";
    EXPECT_EQ(Describe(WireMessages(link.sim.Log())).size(), 12u);
    EXPECT_EQ(link.receiver.Screen().Text(), "");
  }
  {
    sim::Simulation sim;
    ProtocolSide sender(sim.A(), {.ReceiveMode = false});
    sim::PeerPort peer(sim.B());
    sender.Transfer().Block = SealedBlock(8, 0, 201, 1);
    bool sent = true;
    uint64_t ended_at = 0;
    sim.Run(
        [&] {
          sender.OpenPort();
          sent = sender.Blocks().SendBlock(0, 8, 201);
          ended_at = sim.A().Now();
        },
        [&] {
          peer.Open(2400);
          peer.ReceiveUntil("ACK", 5000);
          peer.Wait(150);
          peer.Send("S/B");
        });
    EXPECT_FALSE(sent) << "neither GOO nor BAD came";
    EXPECT_EQ(sender.Screen().Text(), "");
    const auto blocks = From(WireMessages(sim.Log()), Direction::AToB);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].Bytes.size(), 8u);
    // Twelve silent replies of 2000 ms from the moment the block was handed to the port.
    EXPECT_NEAR(Ms(ended_at) - Ms(blocks[1].StartNs), 24000, 2);
  }
}

}  // namespace
}  // namespace kelvor::test
