// The FOSSIL access as the port access layer reaches it: the register block of every call, the
// parameter byte, how the results are read, and the presence check with its messages. INT 14h
// here records each call and answers as the test says, so nothing but the calls is in play.
#include "seriallink/fossil/fossil_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/manual_clock.h"
#include "seriallink/port_access.h"
#include "seriallink/uart/uart_driver.h"
#include "support/captured_console.h"

namespace kelvor {
namespace {

using sim::Milliseconds;

// One INT 14h call as the program made it.
struct Call {
  uint16_t AX = 0;
  uint16_t BX = 0;
  uint16_t DX = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

std::string Describe(const std::vector<Call>& calls) {
  std::ostringstream text;
  text << std::hex;
  for (const Call& call : calls) {
    text << "[AX=" << call.AX << " BX=" << call.BX << " DX=" << call.DX << "] ";
  }
  return text.str();
}

// What a driver puts in the registers for each function it is asked for; a function it has no
// answer for leaves them as they were, as an unclaimed INT 14h does.
using Answers = std::function<void(Int14Registers&)>;

// A driver that is present and new enough; status and byte calls answer with the words given.
Answers GoodDriver(uint16_t status = 0, uint16_t byte = 0) {
  return [status, byte](Int14Registers& registers) {
    switch (registers.AH()) {
      case 0x04:
        registers.AX = 0x1954;
        registers.BX = 0x051B;
        break;
      case 0x03:
        registers.AX = status;
        break;
      case 0x02:
        registers.AX = byte;
        break;
      default:
        break;
    }
  };
}

struct Bench {
  explicit Bench(Answers answers = {}) {
    pc.SetInterrupt14([this, answers](Int14Registers& registers) {
      calls.push_back(Call{registers.AX, registers.BX, registers.DX});
      if (answers) answers(registers);
    });
    settings.UseFossil = true;
    settings.Port = 1;
  }

  sim::ManualClock clock;
  Pc pc{clock};
  test::CapturedConsole console;
  UartDriver driver{pc};
  FossilAccess fossil{pc, console};
  SessionSettings settings;
  PortAccess port{pc, driver, fossil, settings};
  std::vector<Call> calls;
};

TEST(FossilAccessTest, OpenProgramsTheParameterByteForTheRate) {
  const struct {
    int32_t Rate;
    uint8_t Byte;
  } cases[] = {
      {300, 0x43},
      {600, 0x63},
      {1200, 0x83},
      {2400, 0xA3},
      {4800, 0xC3},
      {9600, 0xE3},
      {19200, 0x03},
      {38400, 0x03},
      {115200, 0x03},
      {57600, 0x03},
      {110, 0x03},
      // Only the rate's low 16 bits are looked up.
      {65536 + 300, 0x43},
      {65536 + 9600, 0xE3},
  };
  for (const auto& c : cases) {
    Bench bench(GoodDriver());
    EXPECT_TRUE(bench.port.PortOpen(1, c.Rate)) << c.Rate;
    // COM1 is FOSSIL port 0 in every call.
    const std::vector<Call> expected{{0x0400, 0x0000, 0}, {static_cast<uint16_t>(c.Byte), 0, 0}};
    EXPECT_EQ(bench.calls, expected) << c.Rate << ": " << Describe(bench.calls);
    EXPECT_EQ(bench.console.Text(), "") << c.Rate;
  }
}

TEST(FossilAccessTest, ParameterByteFraming) {
  const struct {
    char Parity;
    uint8_t DataBits;
    uint8_t StopBits;
    uint8_t Byte;  // at 2400 bit/s, rate code 101
  } cases[] = {
      {'N', 8, 1, 0xA3},
      {'O', 8, 1, 0xAB},
      {'E', 8, 1, 0xBB},
      {'E', 7, 2, 0xBE},
      {'O', 6, 2, 0xAD},
      {'N', 5, 1, 0xA0},
      {'N', 7, 1, 0xA2},
      // Letters other than O and E, lower case included, ask for no parity; stop bits other than
      // 2 are one; data bits outside 6 to 8 are five.
      {'o', 8, 1, 0xA3},
      {'M', 8, 1, 0xA3},
      {'N', 8, 0, 0xA3},
      {'N', 8, 3, 0xA3},
      {'N', 9, 1, 0xA0},
      {'N', 4, 1, 0xA0},
  };
  for (const auto& c : cases) {
    Bench bench(GoodDriver());
    bench.fossil.FossilSetParams(2, 2400, c.Parity, c.DataBits, c.StopBits);
    const std::vector<Call> expected{{static_cast<uint16_t>(c.Byte), 0, 1}};
    EXPECT_EQ(bench.calls, expected)
        << c.Parity << int{c.DataBits} << int{c.StopBits} << ": " << Describe(bench.calls);
  }
}

TEST(FossilAccessTest, EachOperationIsOneCallOnThePortNumberedFromZero) {
  const struct {
    const char* Name;
    std::function<void(PortAccess&, PortNumber)> Operation;
    uint16_t AX;
  } cases[] = {
      {"PortClose", [](PortAccess& p, PortNumber n) { p.PortClose(n); }, 0x0500},
      {"PortPurgeInput", [](PortAccess& p, PortNumber n) { p.PortPurgeInput(n); }, 0x0A00},
      {"PortPurgeOutput", [](PortAccess& p, PortNumber n) { p.PortPurgeOutput(n); }, 0x0900},
      {"PortSendByte", [](PortAccess& p, PortNumber n) { p.PortSendByte(n, 0x5A); }, 0x015A},
      {"PortByteReady", [](PortAccess& p, PortNumber n) { p.PortByteReady(n); }, 0x0300},
      {"CarrierPresent", [](PortAccess& p, PortNumber n) { p.CarrierPresent(n); }, 0x0300},
  };
  for (const auto& c : cases) {
    for (PortNumber port = 1; port <= 4; ++port) {
      Bench bench(GoodDriver());
      c.Operation(bench.port, port);
      const std::vector<Call> expected{{c.AX, 0, static_cast<uint16_t>(port - 1)}};
      EXPECT_EQ(bench.calls, expected) << c.Name << " COM" << port << ": " << Describe(bench.calls);
    }
  }
}

TEST(FossilAccessTest, ResultsAreReadFromTheirHalfOfAx) {
  const struct {
    const char* Name;
    uint16_t Status;
    bool Ready;
    bool Carrier;
  } cases[] = {
      {"nothing", 0x0000, false, false},
      {"AH bit 0: data waiting", 0x0100, true, false},
      {"AL bit 0 is not data waiting", 0x0001, false, false},
      {"AL bit 7: carrier", 0x0080, false, true},
      {"AH bit 7 is not carrier", 0x8000, false, false},
      {"every other bit", 0xFE7F, false, false},
      {"both", 0x6188, true, true},
  };
  for (const auto& c : cases) {
    Bench bench(GoodDriver(c.Status, 0xAB41));
    EXPECT_EQ(bench.port.PortByteReady(3), c.Ready) << c.Name;
    EXPECT_EQ(bench.port.CarrierPresent(3), c.Carrier) << c.Name;

    // A byte is taken (from AL) only after the status said one is waiting.
    bench.calls.clear();
    uint8_t byte = 0x77;
    EXPECT_EQ(bench.port.PortReceiveByte(3, byte), c.Ready) << c.Name;
    std::vector<Call> expected{{0x0300, 0, 2}};
    if (c.Ready) expected.push_back({0x0200, 0, 2});
    EXPECT_EQ(bench.calls, expected) << c.Name << ": " << Describe(bench.calls);
    EXPECT_EQ(byte, c.Ready ? 0x41 : 0x77) << c.Name;
  }
}

TEST(FossilAccessTest, PresenceCheck) {
  const struct {
    const char* Name;
    Answers Driver;
    bool Accepted;
    std::string Console;
    bool Released;  // function 05h follows
  } cases[] = {
      {"no driver: INT 14h returns the registers as they were",
       {},
       false,
       "ERROR! Fossil driver not installed.\r\n\r\n",
       false},
      {"a wrong signature",
       [](Int14Registers& r) {
         r.AX = 0x1955;
         r.BX = 0x051B;
       },
       false, "ERROR! Fossil driver not installed.\r\n\r\n", false},
      {"highest function 1Ah",
       [](Int14Registers& r) {
         if (r.AH() != 0x04) return;
         r.AX = 0x1954;
         r.BX = 0x051A;
       },
       false, "ERROR! This fossil driver is not supported.\r\n\r\n", true},
      {"highest function in BL, not BH",
       [](Int14Registers& r) {
         if (r.AH() != 0x04) return;
         r.AX = 0x1954;
         r.BX = 0x1B1A;
       },
       false, "ERROR! This fossil driver is not supported.\r\n\r\n", true},
      {"highest function 1Bh", GoodDriver(), true, "", false},
      {"highest function FFh",
       [](Int14Registers& r) {
         if (r.AH() != 0x04) return;
         r.AX = 0x1954;
         r.BX = 0x00FF;
       },
       true, "", false},
  };
  for (const auto& c : cases) {
    Bench bench(c.Driver);
    EXPECT_EQ(bench.fossil.FossilInit(3), c.Accepted) << c.Name;
    EXPECT_EQ(bench.console.Text(), c.Console) << c.Name;
    std::vector<Call> expected{{0x0400, 0x0000, 2}};
    if (c.Released) expected.push_back({0x0500, 0, 2});
    EXPECT_EQ(bench.calls, expected) << c.Name << ": " << Describe(bench.calls);

    // The port access layer's open fails with it, and sets no parameters.
    Bench open(c.Driver);
    open.settings.Port = 3;
    EXPECT_EQ(open.port.PortOpen(3, 2400), c.Accepted) << c.Name;
    EXPECT_EQ(open.calls.size(), expected.size() + (c.Accepted ? 1 : 0)) << c.Name;
  }
}

TEST(FossilAccessTest, ByteWaitAsksTheDriverOnceAfterEveryMillisecond) {
  const struct {
    int16_t Milliseconds;
    uint16_t Status;
    size_t Calls;
    uint64_t Waited;
  } cases[] = {
      {20, 0x0000, 21, 20}, {1, 0x0000, 2, 1},  {0, 0x0000, 1, 0},
      {-5, 0x0000, 1, 0},   {20, 0x0100, 1, 0},
  };
  for (const auto& c : cases) {
    Bench bench(GoodDriver(c.Status));
    const uint64_t start = bench.clock.Now();
    bench.port.WaitForByte(c.Milliseconds);
    EXPECT_EQ(bench.calls.size(), c.Calls) << c.Milliseconds << " ms, status " << c.Status;
    EXPECT_EQ(bench.clock.Now() - start, Milliseconds(c.Waited)) << c.Milliseconds << " ms";
    for (const Call& call : bench.calls) EXPECT_EQ(call.AX, 0x0300);
  }
}

}  // namespace
}  // namespace kelvor
