// A long stream between two simulated PCs through the port access layer and the UART driver at
// 115200 bit/s, read more slowly than it arrives: the receiving driver's RTS flow control must
// hold the sender whenever the sender obeys CTS, and cannot when it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/sim/simulation.h"
#include "seriallink/port_access.h"
#include "support/captured_console.h"

namespace kelvor {
namespace {

constexpr size_t kStreamBytes = 200 * 1024;
constexpr int32_t kRate = 115200;
// The reader wakes every few milliseconds and takes at most 8 bytes for each: 8000 bytes/s
// against the line's 11520.
constexpr int kReadEveryMilliseconds = 4;
constexpr int kBytesPerMillisecond = 8;
// How long the reader goes on without a byte before it decides the stream is over.
constexpr int kQuietMilliseconds = 500;

// One end: the driver and the layer on one simulated PC, the cable on COM1.
struct End {
  explicit End(Pc& pc) : driver(pc), fossil(pc, console), port(pc, driver, fossil, settings) {
    settings.Port = 1;
  }

  SessionSettings settings;
  test::CapturedConsole console;
  UartDriver driver;
  FossilAccess fossil;
  PortAccess port;
};

std::vector<uint8_t> Stream() {
  std::vector<uint8_t> bytes(kStreamBytes);
  uint32_t value = 12345;
  for (uint8_t& byte : bytes) {
    value = value * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(value >> 16);
  }
  return bytes;
}

struct StreamResult {
  std::vector<uint8_t> Received;
  bool SenderHeld = false;  // the sending driver was held by CTS at some point
  size_t RtsDrops = 0;      // times the receiving end lowered RTS
  uint8_t ReceiverLineStatus = 0;
  int ReceiverErrors = 0;  // line error handler calls on the receiving end
  double Seconds = 0;      // virtual
  // Each end's trace, a line each.
  std::vector<std::string> SenderTrace;
  std::vector<std::string> ReceiverTrace;
};

// How many lines of `trace` hold `text`.
int64_t Count(const std::vector<std::string>& trace, std::string_view text) {
  return std::count_if(trace.begin(), trace.end(), [text](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

StreamResult RunStream(bool cts_flow) {
  const std::vector<uint8_t> sent = Stream();
  sim::Simulation simulation;
  End a(simulation.A());
  End b(simulation.B());
  StreamResult result;
  simulation.A().SetTrace([&result](std::string_view line) { result.SenderTrace.emplace_back(line); });
  simulation.B().SetTrace([&result](std::string_view line) { result.ReceiverTrace.emplace_back(line); });

  simulation.Run(
      [&] {
        a.driver.UartInit();
        a.driver.PortRecord(1).CtsFlow = cts_flow;
        ASSERT_TRUE(a.port.PortOpen(1, kRate));
        for (const uint8_t byte : sent) {
          a.port.PortSendByte(1, byte);
          if (a.driver.PortRecord(1).CtsHeld) result.SenderHeld = true;
        }
        a.port.PortClose(1);
        a.driver.UartShutdown();
      },
      [&] {
        b.driver.UartInit();
        b.driver.PortRecord(1).LineErrorHandler = [&](uint16_t) { ++result.ReceiverErrors; };
        ASSERT_TRUE(b.port.PortOpen(1, kRate));
        int quiet = 0;
        while (result.Received.size() < sent.size() && quiet < kQuietMilliseconds) {
          b.port.Wait(kReadEveryMilliseconds);
          bool any = false;
          uint8_t byte = 0;
          for (int i = 0;
               i < kBytesPerMillisecond * kReadEveryMilliseconds && b.port.PortReceiveByte(1, byte);
               ++i) {
            result.Received.push_back(byte);
            any = true;
          }
          quiet = any ? 0 : quiet + kReadEveryMilliseconds;
        }
        result.ReceiverLineStatus = b.driver.PortRecord(1).LineStatus;
        b.port.PortClose(1);
        b.driver.UartShutdown();
      });

  for (const sim::LineChange& change : simulation.Log().LineChanges()) {
    if (change.From == sim::Direction::BToA && change.Dtr && !change.Rts) ++result.RtsDrops;
  }
  result.Seconds = simulation.VirtualSeconds();
  return result;
}

TEST(UartStreamTest, WithCtsFlowEveryByteArrivesInOrder) {
  const StreamResult result = RunStream(true);
  EXPECT_TRUE(result.Received == Stream()) << "received " << result.Received.size() << " of "
                                           << kStreamBytes << " bytes, or not in order";
  EXPECT_GT(result.RtsDrops, 0u);
  EXPECT_TRUE(result.SenderHeld);
  EXPECT_EQ(result.ReceiverErrors, 0);
  // The trace shows the flow control at both ends, held as often as released.
  const int64_t held = Count(result.ReceiverTrace, "flow: our receive ring is filling; the peer is held");
  EXPECT_GT(held, 0);
  EXPECT_NEAR(held, Count(result.ReceiverTrace, "flow: the peer is released"), 1);
  EXPECT_GT(Count(result.SenderTrace, "flow: the peer's modem lines hold our sending"), 0);
  EXPECT_GT(Count(result.SenderTrace, "flow: the peer's modem lines release our sending"), 0);
  EXPECT_EQ(Count(result.ReceiverTrace, "line-error"), 0);
  // Paced by the reader, not the line: 200 KB at 8 bytes a millisecond.
  EXPECT_GE(result.Seconds, kStreamBytes / (kBytesPerMillisecond * 1000.0));
}

TEST(UartStreamTest, WithoutCtsFlowTheReceiverLosesBytes) {
  const StreamResult result = RunStream(false);
  EXPECT_LT(result.Received.size(), kStreamBytes);
  EXPECT_GT(result.RtsDrops, 0u);
  EXPECT_FALSE(result.SenderHeld);
  EXPECT_EQ(result.ReceiverLineStatus, 0x02);
  EXPECT_GT(result.ReceiverErrors, 0);
  // Every lost byte is in the trace too, and the test's own handler still heard each one.
  EXPECT_EQ(Count(result.ReceiverTrace, "line-error overrun"), result.ReceiverErrors);
}

}  // namespace
}  // namespace kelvor
