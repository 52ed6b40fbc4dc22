// Whole files from one simulated PC to the other: the message sequence, the blocks on the wire,
// the timing of the handshakes, faults on the line and failing data files, under virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "machine/sim/peer_port.h"
#include "machine/sim/simulation.h"
#include "protocol/blocks.h"
#include "protocol/file_send.h"
#include "support/protocol_side.h"

namespace kelvor::test {
namespace {

using sim::Direction;
using sim::Milliseconds;

// Builds one status line as the screen gets it. "\r" without a line feed puts the next line on top
// of this one, and the 16 spaces cover what a longer text left behind: "0" and the spaces make 17
// characters, enough for the 13 of "Synchronizing".
std::string StatusLine(int32_t count) {
  return "Bytes Transferred: " + std::to_string(count) + std::string(16, ' ') + "\r";
}

// Two protocol sides on one simulated cable, the sender at A and the receiver at B, both with the
// same block size and rate. The order of the members matters: sim is built before the two sides
// that take its machines in their constructors, and destroyed after them.
struct Link {
  explicit Link(int16_t block_size = 255, int32_t rate = 2400, sim::CableOptions cable = {})
      : sim(std::move(cable)),
        sender(sim.A(), {.ReceiveMode = false, .BlockSize = block_size, .Rate = rate}),
        receiver(sim.B(), {.ReceiveMode = true, .BlockSize = block_size, .Rate = rate}) {}

  // Runs both programs against each other in virtual time. The name goes to the sender only, where
  // it decides the type block; the receiver is told nothing about the file. An exception from
  // either program can leave through this call, which the data file tests rely on.
  void Run(const std::vector<uint8_t>& content, const std::string& name = "DATA.BIN") {
    sim.Run([&] { sender.SendFile(content, name); }, [&] { receiver.ReceiveFile(); });
  }

  std::vector<WireMessage> Messages() const { return WireMessages(sim.Log()); }

  sim::Simulation sim;
  ProtocolSide sender;
  ProtocolSide receiver;
};

// The blocks the sender put on the wire (anything but a three-character code), as sent.
std::vector<WireMessage> Blocks(const std::vector<WireMessage>& messages) {
  // Length alone separates blocks from codes. That works because a block has at least its 7 header
  // bytes, so none can be 3 long.
  std::vector<WireMessage> blocks;
  for (const WireMessage& m : From(messages, Direction::AToB)) {
    if (m.Bytes.size() != 3) blocks.push_back(m);
  }
  return blocks;
}

// Reads the block number, low byte first, from header bytes 5 and 6. The last block of an empty
// file, 07 01 C2 01 07 01 FF, gives 0x01 | 0xFF << 8 = 0xFF01. The block must have at least 7
// bytes; this is not checked here.
uint16_t NumberOf(const std::vector<uint8_t>& block) {
  return static_cast<uint16_t>(block[5] | block[6] << 8);
}

// The sizes sit on the edges of a block: at block size 255 a block carries 248 bytes, so 248 fills
// one block exactly and 249 needs a second one for a single byte. At block size 40 the same files
// take 8 blocks each.
TEST(FileTransfer, FilesArriveByteForByteAtEveryBlockSizeAndRate) {
  const struct {
    std::size_t size;
    int16_t block_size;
    int32_t rate;
  } cases[] = {
      {0, 255, 2400},      {1, 255, 2400},        {248, 255, 2400},     {249, 255, 2400},
      {10000, 255, 2400},  {0, 40, 2400},         {1, 40, 2400},        {248, 40, 2400},
      {249, 40, 2400},     {10000, 40, 2400},     {0, 255, 115200},     {249, 255, 115200},
      {10000, 40, 115200}, {100000, 255, 115200}, {100000, 40, 115200},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.size) + " bytes, block size " +
                             std::to_string(c.block_size) + ", " + std::to_string(c.rate) +
                             " bit/s";
    Link link(c.block_size, c.rate);
    const std::vector<uint8_t> content = TestContent(c.size, static_cast<uint32_t>(c.size));
    link.Run(content);
    EXPECT_EQ(link.receiver.File().Content(), content) << name;
    EXPECT_TRUE(link.sender.Transfer().TransferComplete) << name;
    EXPECT_TRUE(link.receiver.Transfer().TransferComplete) << name;
    EXPECT_EQ(link.sender.Transfer().BytesTransferred, static_cast<int32_t>(c.size)) << name;
    EXPECT_EQ(link.receiver.Transfer().BytesTransferred, static_cast<int32_t>(c.size)) << name;
    // Every full block carries block size - 7 bytes; the last one the rest.
    const std::size_t chunk = static_cast<std::size_t>(c.block_size - 7);
    // Rounds up to whole blocks: 10000 bytes at block size 40 give (10000 + 32) / 33 = 304. An
    // empty file still costs one block, because the last-block marker has to travel in something.
    const std::size_t data_blocks = c.size == 0 ? 1 : (c.size + chunk - 1) / chunk;
    // The 2 are the type block and the header-only block that come before the data. An exact count
    // also shows that no block was sent twice on a clean line.
    EXPECT_EQ(Blocks(link.Messages()).size(), 2 + data_blocks) << name;
  }
}

TEST(FileTransfer, EmptyFileFollowsTheMessageSequenceStageByStage) {
  Link link;
  link.Run({});
  // The stage appears only in the failure text. What is compared is each message and its place in
  // the list, so a repeated, lost or swapped message fails the test.
  const struct {
    int stage;
    std::string message;
  } expected[] = {
      {1, "B>A GOO"},  // the receiver is first on the line here, and its code is purged
      {1, "A>B GOO"},
      {2, "A>B ACK"},
      {2, "B>A S/B"},
      {3, "A>B [CA 00 92 0C C9 00 00 01]"},  // type block, not a text file
      {3, "B>A GOO"},
      {4, "A>B ACK"},
      {4, "B>A S/B"},
      {5, "A>B SYN"},
      {5, "B>A SYN"},
      {6, "A>B S/B"},
      {6, "B>A GOO"},
      {6, "B>A GOO"},  // the receiver's retry, one reply timeout later
      {7, "A>B ACK"},
      {7, "B>A S/B"},
      {8, "A>B [07 00 38 00 07 00 00]"},  // header-only block announcing 7
      {8, "B>A GOO"},
      {9, "A>B ACK"},
      {9, "B>A S/B"},
      {9, "A>B [07 01 C2 01 07 01 FF]"},  // the last data block, empty, numbered FF01
      {9, "B>A GOO"},
      {10, "A>B ACK"},
      {10, "B>A S/B"},
      {11, "A>B SYN"},
      {11, "B>A SYN"},
      {12, "A>B S/B"},  // three tries that nobody answers any more
      {12, "A>B S/B"},
      {12, "A>B S/B"},
  };
  const std::vector<std::string> actual = Describe(link.Messages());
  // Must stop the test on a mismatch, since the loop below indexes expected by the length of
  // actual.
  ASSERT_EQ(actual.size(), std::size(expected));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i].message)
        << "stage " << expected[i].stage << ", message " << i + 1;
  }
  EXPECT_TRUE(link.sender.Transfer().TransferComplete);
  EXPECT_TRUE(link.receiver.Transfer().TransferComplete);
  EXPECT_EQ(link.sender.Transfer().BytesTransferred, 0);
  EXPECT_EQ(link.receiver.Transfer().BytesTransferred, 0);
  EXPECT_TRUE(link.receiver.File().Content().empty());
  // TimeoutIndex runs on through the whole file: 12 tries on the sending side (the last three
  // are stage 12's), 13 on the receiving side (stage 6 and each block's "S/B" and "GOO" take two).
  EXPECT_EQ(link.sender.Transfer().TimeoutIndex, 12 % 3);
  // The index has wrapped round at 3, so 13 tries leave 1. One retry more or less anywhere in the
  // file would shift it, even if the transfer still completed.
  EXPECT_EQ(link.receiver.Transfer().TimeoutIndex, 13 % 3);

  // Status line after every block, then two line ends on the sending side only.
  EXPECT_EQ(link.sender.Screen().Text(), "Bytes Transferred: Synchronizing\r" + StatusLine(0) +
                                             StatusLine(0) + StatusLine(0) + "\r\n\r\n");
  // Three lines for three blocks: type block, header-only block and the empty data block. The
  // first two move no file data, so the count would stay at 0 after them for a longer file as
  // well.
  EXPECT_EQ(link.receiver.Screen().Text(), StatusLine(0) + StatusLine(0) + StatusLine(0));
}

// The last byte of the block is the file type, 2 for text and 1 for anything else, the same values
// FileTypeOf returns. Other bytes of the block change along with it, so the whole block is
// compared.
TEST(FileTransfer, TypeBlockTellsTextFilesFromOthers) {
  const struct {
    const char* name;
    std::string type_block;
  } cases[] = {
      {"REPORT.TXT", "A>B [CB 00 94 0C C9 00 00 02]"},
      {"notes.Doc", "A>B [CB 00 94 0C C9 00 00 02]"},
      {"PROGRAM.EXE", "A>B [CA 00 92 0C C9 00 00 01]"},
      {"ARCHIVE.TXT.ZIP", "A>B [CA 00 92 0C C9 00 00 01]"},
  };
  for (const auto& c : cases) {
    Link link;
    link.Run(TestContent(10), c.name);
    const auto blocks = Blocks(link.Messages());
    ASSERT_FALSE(blocks.empty()) << c.name;
    EXPECT_EQ(blocks[0].Describe(), c.type_block) << c.name;
    // The receiving side writes the data the same whatever the type.
    EXPECT_EQ(link.receiver.File().Content(), TestContent(10)) << c.name;
  }
}

// Everything after the first dot has to match as a whole: "ARCHIVE.TXT.ZIP" is judged by "TXT.ZIP"
// and "A.B.TXT" by "B.TXT", so neither is text. The part before the dot may be empty, as in
// ".TXT".
TEST(FileType, OnlyTxtDocAndSeqAfterTheFirstDotInAnyCaseAreText) {
  const struct {
    const char* name;
    uint8_t type;
  } cases[] = {
      {"REPORT.TXT", 2},      {"report.txt", 2}, {"Report.Txt", 2},  {"MANUAL.DOC", 2},
      {"DATA.SEQ", 2},        {"data.sEq", 2},   {"PROGRAM.EXE", 1}, {"README", 1},
      {"ARCHIVE.TXT.ZIP", 1}, {"A.B.TXT", 1},    {"TXT", 1},         {"REPORT.TX", 1},
      {"REPORT.TXTX", 1},     {"REPORT.", 1},    {".TXT", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTypeOf(c.name), c.type) << c.name;
}

TEST(FileTransfer, BlocksCarryTheLengthsNumbersAndMarkerOfTheBlockTable) {
  // What one block must show on the wire: its total length with the 7 header bytes, its number
  // with the marker, and header byte 4, which announces the length of the next block. The type
  // block is the exception with its fixed 201, and the last block announces 7 although no block
  // follows.
  struct Row {
    std::size_t length;
    uint16_t number;
    uint8_t next;
  };
  // For 249 bytes at block size 255 the first data block takes 248, so it announces 8 for the one
  // byte left (7 + 1). The header-only block announces the first data block in the same way: 255
  // here, but 8 for a file of 1 byte.
  const struct {
    const char* name;
    std::size_t size;
    int16_t block_size;
    std::vector<Row> rows;
  } cases[] = {
      {"248 bytes at block size 255", 248, 255, {{8, 0, 201}, {7, 0, 255}, {255, 0xFF01, 7}}},
      {"249 bytes at block size 255",
       249,
       255,
       {{8, 0, 201}, {7, 0, 255}, {255, 1, 8}, {8, 0xFF02, 7}}},
      {"66 bytes at block size 40 end with a full block",
       66,
       40,
       {{8, 0, 201}, {7, 0, 40}, {40, 1, 40}, {40, 0xFF02, 7}}},
      {"1 byte", 1, 255, {{8, 0, 201}, {7, 0, 8}, {8, 0xFF01, 7}}},
  };
  for (const auto& c : cases) {
    Link link(c.block_size);
    const std::vector<uint8_t> content = TestContent(c.size);
    link.Run(content);
    const auto blocks = Blocks(link.Messages());
    ASSERT_EQ(blocks.size(), c.rows.size()) << c.name;
    std::vector<uint8_t> data;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::vector<uint8_t>& b = blocks[i].Bytes;
      EXPECT_EQ(b.size(), c.rows[i].length) << c.name << ", block " << i + 1;
      EXPECT_EQ(NumberOf(b), c.rows[i].number) << c.name << ", block " << i + 1;
      EXPECT_EQ(b[4], c.rows[i].next) << c.name << ", block " << i + 1;
      // The first two blocks carry no file data. From the third on, what follows the 7 header
      // bytes, joined in order, must be the file again.
      if (i >= 2) data.insert(data.end(), b.begin() + 7, b.end());
    }
    EXPECT_EQ(data, content) << c.name;
    EXPECT_EQ(link.receiver.File().Content(), content) << c.name;
  }
}

// The reply timeouts repeat in threes: 3500, 3500 and 3000 ms when sending, 3000, 3000 and 3500 ms
// when receiving. Twelve tries are four rounds, so the sender gives up after 4 * 10000 ms and the
// receiver after 4 * 9500 ms.
TEST(FileTransfer, SilentPeerIsGivenUpAfterTwelveTriesOnTheSchedule) {
  const struct {
    const char* name;
    bool receive;
    std::vector<double> starts_ms;
  } cases[] = {
      {"sending",
       false,
       {0, 3500, 7000, 10000, 13500, 17000, 20000, 23500, 27000, 30000, 33500, 37000}},
      {"receiving",
       true,
       {0, 3000, 6000, 9500, 12500, 15500, 19000, 22000, 25000, 28500, 31500, 34500}},
  };
  for (const auto& c : cases) {
    sim::Simulation sim;
    ProtocolSide side(sim.A(), {.ReceiveMode = c.receive});
    sim::PeerPort peer(sim.B());
    uint64_t started = 0;
    sim.Run(
        [&] {
          side.OpenPort();
          side.State().DataFile = std::make_unique<MemoryDosFile>(TestContent(100));
          // Taken after the port is open and the file is in place, so the schedule is measured
          // from the start of the protocol itself.
          started = sim.A().Now();
          if (c.receive) {
            side.Kelvor().ReceiveFile();
          } else {
            side.Kelvor().SendFile();
          }
        },
        [&] { peer.Open(2400); });
    EXPECT_FALSE(side.Transfer().TransferComplete) << c.name;
    // Twelve tries bring the index round to 0 again, four full turns of three.
    EXPECT_EQ(side.Transfer().TimeoutIndex, 0) << c.name;
    // The side under test is on machine A in both cases, so its tries run from A to B even when it
    // is the receiver.
    const auto sent = From(WireMessages(sim.Log()), Direction::AToB);
    ASSERT_EQ(sent.size(), c.starts_ms.size()) << c.name;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(std::string(sent[i].Bytes.begin(), sent[i].Bytes.end()), "GOO") << c.name;
      EXPECT_NEAR(Ms(sent[i].StartNs - started), c.starts_ms[i], 1) << c.name << ", try " << i + 1;
    }
    // The last try also waits out its full timeout before the side gives up: 37000 + 3000 ms when
    // sending, 34500 + 3500 ms when receiving.
    EXPECT_NEAR(Ms(sim.NowNanoseconds() - started), c.receive ? 38000 : 40000, 5) << c.name;
  }
}

// The receiver's first "GOO" of stage 6 gets no answer, and only its retry brings the sender's
// "ACK". The sender therefore sits through one whole timeout of the receiver in every transfer.
TEST(FileTransfer, StageSixCostsTheSenderAboutOneReplyTimeout) {
  Link link;
  link.Run(TestContent(100));
  const auto messages = link.Messages();
  // Stage 6 starts with the sender's first "S/B" and ends with its "ACK" for the header-only
  // block; the receiver's timeout at that point of its sequence is 3500 ms.
  const std::vector<std::string> text = Describe(messages);
  const auto s6 = std::find(text.begin(), text.end(), "A>B S/B") - text.begin();
  ASSERT_LT(static_cast<std::size_t>(s6), text.size());
  ASSERT_EQ(text[static_cast<std::size_t>(s6) + 1], "B>A GOO");
  ASSERT_EQ(text[static_cast<std::size_t>(s6) + 2], "B>A GOO");
  ASSERT_EQ(text[static_cast<std::size_t>(s6) + 3], "A>B ACK");
  const double first_goo = Ms(messages[static_cast<std::size_t>(s6) + 1].StartNs);
  const double second_goo = Ms(messages[static_cast<std::size_t>(s6) + 2].StartNs);
  EXPECT_NEAR(second_goo - first_goo, 3500, 1);
  const double cost = Ms(messages[static_cast<std::size_t>(s6) + 3].StartNs -
                         messages[static_cast<std::size_t>(s6)].StartNs);
  EXPECT_GT(cost, 3500);
  // Leaves 300 ms above the timeout for the codes themselves and the silences that end them. A
  // second timeout would go far beyond it.
  EXPECT_LT(cost, 3800);
}

TEST(FileTransfer, CarrierLostAtAnyStageEndsBothSidesPromptly) {
  // Where each stage happens, from a clean run of the same transfer.
  const std::vector<uint8_t> content = TestContent(1000);
  // Message times of an undisturbed run. The runs below use the same content, block size and rate
  // under virtual time, so they match it up to the moment of the cut, and a time read here hits
  // the same point there.
  std::vector<WireMessage> clean;
  {
    Link link;
    link.Run(content);
    clean = link.Messages();
  }
  const std::vector<std::string> text = Describe(clean);
  // Occurrences count from 1, and seen grows only on a matching message. A message that is not
  // found fails the test and returns 0 merely to give the lambda a value.
  const auto start_of = [&](const std::string& message, int occurrence) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == message && ++seen == occurrence) return clean[i].StartNs;
    }
    ADD_FAILURE() << message << " #" << occurrence << " not in the clean run";
    return uint64_t{0};
  };
  // Short enough to land inside a message: three characters take 12.5 ms at 2400 bit/s, so a cut 1
  // ms after the start falls in the first of them.
  const uint64_t one_ms = Milliseconds(1);
  // The sender's "ACK" that closes the receiver's "GOO" for data block 2 takes 12.5 ms; the cut
  // falls in the 100 ms of silence that end the receiver's reply, so the block counts as
  // accepted when the lost carrier is found.
  const auto first_after = [&](uint64_t after, const std::string& message) {
    for (std::size_t i = 0; i < clean.size(); ++i) {
      if (clean[i].StartNs > after && text[i] == message) return clean[i].StartNs;
    }
    ADD_FAILURE() << message << " after " << after << " not in the clean run";
    return uint64_t{0};
  };
  // Index 3 is data block 2, after the type block, the header-only block and data block 1.
  const uint64_t ack_after_block_2 = first_after(Blocks(clean)[3].StartNs, "A>B ACK");
  // The 1000 bytes travel as four blocks of 248 and one of 8, so the file can hold 0, 248, 496 or
  // 1000 bytes depending on the last block written. In the closing case all data is stored, yet
  // neither side may report a complete transfer. The third "B>A GOO" is the first of stage 6
  // (stages 1 and 3 have one each), and the second "A>B SYN" belongs to stage 11.
  const struct {
    const char* name;
    uint64_t cut_at;
    std::size_t written;  // bytes in the receiver's file afterwards
  } cases[] = {
      {"opening", start_of("A>B GOO", 1) + one_ms, 0},
      {"type block in flight", Blocks(clean)[0].StartNs + one_ms, 0},
      {"synchronising", start_of("A>B SYN", 1) + one_ms, 0},
      {"stage 6, between the receiver's GOOs", start_of("B>A GOO", 3) + Milliseconds(1000), 0},
      {"data block 2 in flight", Blocks(clean)[3].StartNs + Milliseconds(100), 248},
      {"data block 2 just accepted, not written", ack_after_block_2 + Milliseconds(60), 248},
      {"receiver asking for data block 3", first_after(ack_after_block_2, "B>A S/B") + one_ms, 496},
      {"closing", start_of("A>B SYN", 2) - Milliseconds(50), 1000},
  };
  for (const auto& c : cases) {
    sim::CableOptions cable;
    cable.CarrierCuts.push_back({.FromNanoseconds = c.cut_at});
    Link link(255, 2400, cable);
    link.Run(content);
    EXPECT_FALSE(link.sender.Transfer().TransferComplete) << c.name;
    EXPECT_FALSE(link.receiver.Transfer().TransferComplete) << c.name;
    // No wait that ignores the carrier is longer than one reply timeout.
    EXPECT_LE(Ms(link.sender.EndedAt() - c.cut_at), 3510) << c.name;
    // The longest reply timeout is 3500 ms; the other 10 ms are tolerance.
    EXPECT_LE(Ms(link.receiver.EndedAt() - c.cut_at), 3510) << c.name;
    EXPECT_EQ(link.receiver.File().Content(),
              std::vector<uint8_t>(content.begin(), content.begin() + c.written))
        << c.name;
  }
}

// The "S/B" after the last block already tells the sender that the data arrived. Losing the rest
// of the closing exchange must then not turn the result into a failure.
TEST(FileTransfer, SenderCompletesWhenTheReceiverFallsSilentAfterTheClosingSB) {
  // A receiver that follows the sequence up to its closing "S/B" and then stops.
  sim::Simulation sim;
  ProtocolSide sender(sim.A(), {.ReceiveMode = false});
  ProtocolSide receiver(sim.B(), {.ReceiveMode = true});
  const std::vector<uint8_t> content = TestContent(300);
  uint64_t silent_from = 0;
  sim.Run([&] { sender.SendFile(content); },
          [&] {
            receiver.OpenPort();
            receiver.State().DataFile = std::make_unique<MemoryDosFile>();
            // The receiver's part is played by hand from here: each ExchangeCode names the code to
            // send and the answer to wait for, in the order of the message sequence. The type
            // block is 8 bytes long and the header-only block 7.
            ControlCodes& codes = receiver.Codes();
            BlockExchange& blocks = receiver.Blocks();
            ASSERT_TRUE(codes.ExchangeCode("GOO", "ACK"));
            ASSERT_TRUE(blocks.ReceiveBlock(8));
            ASSERT_TRUE(codes.ExchangeCode("S/B", "SYN"));
            ASSERT_TRUE(codes.ExchangeCode("SYN", "S/B"));
            ASSERT_TRUE(codes.ExchangeCode("GOO", "ACK"));
            ASSERT_TRUE(blocks.ReceiveBlock(7));
            // Each block has to be asked for with the length the one before it announced. The 300
            // bytes come as blocks of 255 and 59, since 248 + 52 = 300. The loop runs at least
            // once because even an empty file has a data block.
            int16_t expected = NextBlockSizeOf(receiver.Transfer().Block);
            do {
              ASSERT_TRUE(blocks.ReceiveBlock(expected));
              expected = NextBlockSizeOf(receiver.Transfer().Block);
            } while (!IsLastBlock(BlockNumberOf(receiver.Transfer().Block)));
            codes.SendControlCode("S/B");
            // Shorter than the 100 ms of silence with which the sender ends a reply. Its first
            // "SYN" therefore starts after silent_from and is counted below.
            receiver.Port().Wait(50);
            silent_from = sim.B().Now();
          });
  EXPECT_TRUE(sender.Transfer().TransferComplete);
  EXPECT_EQ(sender.Transfer().BytesTransferred, 300);
  // After the "S/B": twelve unanswered "SYN" and three unanswered "S/B".
  std::vector<std::string> after;
  for (const WireMessage& m : From(WireMessages(sim.Log()), Direction::AToB)) {
    if (m.StartNs > silent_from) after.push_back(m.Describe());
  }
  // Twelve tries is the same limit a silent peer meets at the opening. The three "S/B" are the
  // ones that also go unanswered at the end of a normal transfer.
  std::vector<std::string> expected(12, "A>B SYN");
  expected.insert(expected.end(), 3, "A>B S/B");
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(sender.Screen().Text().ends_with(StatusLine(300) + "\r\n\r\n"));
}

// One kind of fault at a time, then all three together, so a failure points to the kind that
// caused it. Blocks are not counted here, because a damaged one may have to be sent again.
TEST(FileTransfer, NoisyLineStillDeliversTheFileIntact) {
  const struct {
    uint64_t seed;
    double corrupt;
    double drop;
    double insert;
  } cases[] = {{1, 0.002, 0, 0}, {2, 0, 0.002, 0}, {3, 0, 0, 0.002}, {4, 0.001, 0.001, 0.001}};
  for (const auto& c : cases) {
    sim::CableOptions cable;
    cable.Seed = c.seed;
    cable.CorruptRate = c.corrupt;
    cable.DropRate = c.drop;
    cable.InsertRate = c.insert;
    Link link(255, 9600, cable);
    const std::vector<uint8_t> content = TestContent(5000, 99);
    link.Run(content);
    const std::string name = "seed " + std::to_string(c.seed);
    EXPECT_TRUE(link.sender.Transfer().TransferComplete) << name;
    EXPECT_TRUE(link.receiver.Transfer().TransferComplete) << name;
    EXPECT_EQ(link.receiver.File().Content(), content) << name;
    bool faulted = false;
    // Looks through the whole log for at least one real fault. Without it a change in rates or
    // seeds could leave the line undisturbed and the test would pass for nothing.
    for (const auto& e : link.sim.Log().Entries()) faulted |= e.Fault != sim::WireFault::None;
    EXPECT_TRUE(faulted) << name << ": the line did no harm, the case tests nothing";
  }
}

// The step from 0xFEFF to 0 and the marker on every number are NextBlockNumber's and
// MarkLastBlock's (blocks_test); here the sender numbers real files with them.
TEST(FileTransfer, DataBlocksAreNumberedFromOneAndTheLastIsMarked) {
  // The low byte holds the number and the high byte becomes FF on the last block. 71 bytes make
  // blocks of 33, 33 and 5, so the third is 0xFF03; 66 bytes end exactly with the second, 0xFF02,
  // and no empty block follows.
  const struct {
    const char* name;
    std::size_t size;  // at block size 40: 33 bytes a block
    std::vector<uint16_t> numbers;
  } cases[] = {
      {"a short last block keeps its number in the low byte", 2 * 33 + 5, {0x0001, 0x0002, 0xFF03}},
      {"a file of whole blocks marks its last full block", 2 * 33, {0x0001, 0xFF02}},
      {"a file shorter than a block is one marked block", 5, {0xFF01}},
  };
  for (const auto& c : cases) {
    Link link(40);
    const std::vector<uint8_t> content = TestContent(c.size);
    link.Run(content);
    const auto blocks = Blocks(link.Messages());
    // Has to stop the test on a mismatch, as the loop reads blocks at 2 + i, past the type block
    // and the header-only block.
    ASSERT_EQ(blocks.size(), 2 + c.numbers.size()) << c.name;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(NumberOf(blocks[2 + i].Bytes), c.numbers[i]) << c.name << ", data block " << i + 1;
    }
    EXPECT_TRUE(link.receiver.Transfer().TransferComplete) << c.name;
    EXPECT_EQ(link.receiver.File().Content(), content) << c.name;
  }
}

TEST(FileTransfer, DataFileErrorsEndTheRunAndAreNeverACompletedTransfer) {
  const std::vector<uint8_t> content = TestContent(1000);
  {
    Link link;
    auto full_disk = std::make_unique<MemoryDosFile>();
    // The limit falls inside data block 3: two blocks fill 496 bytes and the third would reach
    // 744, so only 104 of its bytes fit. They stay in the file, which is why exactly 600 bytes are
    // expected below.
    full_disk->LimitSize(600);
    link.receiver.UseDataFile(std::move(full_disk));
    // The error has to come out of the run as an exception instead of ending as a quiet failure.
    // The two sides outlive it in link, so their state can still be checked.
    EXPECT_THROW(link.Run(content), FileError) << "a short write on the receiving side";
    EXPECT_FALSE(link.receiver.Transfer().TransferComplete);
    EXPECT_FALSE(link.sender.Transfer().TransferComplete);
    EXPECT_EQ(link.receiver.File().Content(),
              std::vector<uint8_t>(content.begin(), content.begin() + 600));
  }
  {
    Link link;
    auto bad_sector = std::make_unique<MemoryDosFile>(content);
    // Byte 500 lies in the third block, bytes 496 to 743, so two blocks can be read before the
    // error. Run passes the content once more, but the file set with UseDataFile is the one that
    // must be read, or nothing would fail.
    bad_sector->FailReadsFrom(500);
    link.sender.UseDataFile(std::move(bad_sector));
    EXPECT_THROW(link.Run(content), FileError) << "a failing read on the sending side";
    EXPECT_FALSE(link.sender.Transfer().TransferComplete);
    // The receiver has met no file error of its own here. It must still not take the end of the
    // sender's run for the end of the file.
    EXPECT_FALSE(link.receiver.Transfer().TransferComplete);
  }
}

}  // namespace
}  // namespace kelvor::test
