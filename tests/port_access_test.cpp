// The port access layer on the emulated PC: rate detection, carrier test, the UART snapshot, the
// byte wait and the session-port helpers, with the UART driver behind it; and what it does, and
// leaves alone, when the FOSSIL back end is chosen.
#include "seriallink/port_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"
#include "support/captured_console.h"
#include "support/recording_hardware.h"

namespace kelvor {
namespace {

using sim::Milliseconds;
using test::HardwareEvent;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;

PcOptions WithBiosList(std::array<uint16_t, 4> list) {
  PcOptions options;
  options.BiosComPorts = list;
  return options;
}

// One PC, the driver and the layer on it; COM1 and COM2 wired to scripted lines; the session's
// port is COM1.
struct Bench {
  explicit Bench(PcOptions options = {}) : pc(clock, options) {
    pc.AttachLine(1, &line1);
    pc.AttachLine(2, &line2);
    driver.UartInit();
    settings.Port = 1;
    hw.Events.clear();
  }

  uint64_t After(uint64_t milliseconds) { return clock.Now() + Milliseconds(milliseconds); }
  // Programs a UART's divisor latch and line control directly, as a BIOS or a program before
  // this one would have left it.
  void SetDivisor(uint16_t base, uint16_t divisor, uint8_t lcr) {
    pc.OutPort(base + 3, 0x80);
    pc.OutPort(base + 0, static_cast<uint8_t>(divisor & 0xFF));
    pc.OutPort(base + 1, static_cast<uint8_t>(divisor >> 8));
    pc.OutPort(base + 3, lcr);
  }
  std::vector<uint8_t> Sent() const {
    std::vector<uint8_t> bytes;
    for (const auto& transmission : line1.Transmitted()) bytes.push_back(transmission.Value);
    return bytes;
  }

  sim::ManualClock clock;
  sim::ScriptedLine line1;
  sim::ScriptedLine line2;
  Pc pc;
  test::RecordingHardware hw{pc};
  UartDriver driver{hw};
  test::CapturedConsole console;
  FossilAccess fossil{hw, console};
  SessionSettings settings;
  PortAccess port{hw, driver, fossil, settings};
};

TEST(PortAccessTest, DetectBaudRateFromTheDivisorLatch) {
  const struct {
    uint16_t Divisor;
    int32_t Rate;
  } cases[] = {
      {0x0001, 115200}, {0x0003, 38400}, {0x000C, 9600},    {0x0030, 2400}, {0x0180, 300},
      {0x0417, 110},    {0x8000, -3},    {0xFFFF, -115200}, {0x0000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("divisor " + std::to_string(c.Divisor));
    Bench bench;
    bench.SetDivisor(kCom1, c.Divisor, 0x1B);
    EXPECT_EQ(bench.port.DetectBaudRate(1), c.Rate);
    // DLAB is off again and the rest of the line control byte as it was.
    const Uart8250::State& uart = bench.pc.Uart(1)->state();
    EXPECT_EQ(uart.Lcr, 0x1B);
    EXPECT_EQ(uart.Dll, c.Divisor & 0xFF);
    EXPECT_EQ(uart.Dlm, c.Divisor >> 8);
  }
}

TEST(PortAccessTest, TheLayerFindsTheUartWhereTheBiosListsIt) {
  // The only UART the BIOS knows of sits at 2F8h and is listed as COM1.
  Bench bench(WithBiosList({kCom2, 0, 0, 0}));
  bench.SetDivisor(kCom1, 0x0C, 0x03);
  bench.SetDivisor(kCom2, 0x30, 0x03);
  bench.line1.SetInputs({.Dcd = false});
  bench.line2.SetInputs({.Dcd = true});
  bench.pc.Wait(1);
  EXPECT_EQ(bench.port.DetectBaudRate(1), 2400);
  EXPECT_TRUE(bench.port.CarrierPresent(1));
}

TEST(PortAccessTest, APortTheBiosDoesNotListIsNeverTouched) {
  Bench bench(WithBiosList({kCom1, 0, 0, 0}));
  bench.settings.Port = 2;
  bench.line2.SetInputs({.Dcd = true});
  bench.pc.Wait(1);
  EXPECT_EQ(bench.port.DetectBaudRate(2), 0);
  EXPECT_FALSE(bench.port.CarrierPresent(2));
  EXPECT_TRUE(bench.port.CarrierLost());
  bench.port.SaveUartState();
  bench.port.RestoreUartState();
  // Nor are numbers outside COM1 to COM4, whose words in the BIOS area belong to other devices
  // (here the printer port listed after them).
  bench.pc.SetBiosWord(0x408, 0x378);
  for (const PortNumber number : {0, 5, -1}) {
    EXPECT_EQ(bench.port.DetectBaudRate(number), 0);
    EXPECT_FALSE(bench.port.CarrierPresent(number));
  }
  EXPECT_EQ(test::Describe(bench.hw.Events), "");
}

TEST(PortAccessTest, CarrierFollowsDcdAndTheCheckCanBeOff) {
  const struct {
    const char* Name;
    bool CarrierCheck;
    bool Dcd;
    bool Present;
    bool Lost;
    bool TouchesPort;
  } cases[] = {
      {"carrier up", true, true, true, false, true},
      {"carrier down", true, false, false, true, true},
      {"check off, carrier down", false, false, false, false, false},
      {"check off, carrier up", false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    bench.settings.CarrierCheck = c.CarrierCheck;
    // The other modem inputs up regardless, so that only DCD can decide.
    bench.line1.SetInputs({.Cts = true, .Dsr = true, .Ri = true, .Dcd = c.Dcd});
    bench.pc.Wait(1);
    bench.hw.Events.clear();
    EXPECT_EQ(bench.port.CarrierLost(), c.Lost);
    EXPECT_EQ(!bench.hw.Events.empty(), c.TouchesPort);
    EXPECT_EQ(bench.port.CarrierPresent(1), c.Present);
  }
}

TEST(PortAccessTest, SnapshotAndRestoreOfMaskIerMcrAndLcr) {
  Bench bench;
  bench.pc.OutPort(0x21, 0x9A);
  bench.pc.OutPort(kCom1 + 1, 0x05);
  bench.pc.OutPort(kCom1 + 4, 0x09);
  bench.pc.OutPort(kCom1 + 3, 0x1B);
  bench.hw.Events.clear();

  bench.port.SaveUartState();
  EXPECT_EQ(test::Describe(bench.hw.Events), "in 021h=9Ah in 3F9h=05h in 3FCh=09h in 3FBh=1Bh");

  // A session: the driver programs the UART and the 8259, and another line's mask bit changes
  // meanwhile; the restore puts the whole byte back as it was saved.
  ASSERT_TRUE(bench.port.PortOpen(1, 2400));
  bench.port.PortClose(1);
  bench.pc.OutPort(0x21, static_cast<uint8_t>(bench.pc.InPort(0x21) | 0x01));
  bench.hw.Events.clear();

  bench.port.RestoreUartState();
  EXPECT_EQ(test::Describe(bench.hw.Events),
            "cli out 021h,9Ah out 3F9h,05h out 3FCh,09h out 3FBh,1Bh sti");
  const Uart8250::State& uart = bench.pc.Uart(1)->state();
  EXPECT_EQ(bench.pc.Pic().Mask(), 0x9A);
  EXPECT_EQ(uart.Ier, 0x05);
  EXPECT_EQ(uart.Mcr, 0x09);
  EXPECT_EQ(uart.Lcr, 0x1B);
}

TEST(PortAccessTest, RestoreWithoutASnapshotWritesNothing) {
  Bench bench;
  bench.port.RestoreUartState();
  EXPECT_EQ(test::Describe(bench.hw.Events), "");
  EXPECT_EQ(bench.pc.Pic().Mask(), 0xB8);
}

TEST(PortAccessTest, WaitForByteSleepsUntilAByteOrTheEnd) {
  const struct {
    const char* Name;
    int16_t Milliseconds;
    std::optional<uint64_t> ArrivesAt;  // ms after the call; 0 means before it
    uint64_t Elapsed;                   // virtual ms
  } cases[] = {
      {"byte already waiting", 100, 0, 0},
      {"nothing arrives", 50, std::nullopt, 50},
      {"byte arrives later", 50, 7, 7},
      {"byte arrives after the end", 50, 80, 50},
      {"zero", 0, std::nullopt, 0},
      {"negative", -5, std::nullopt, 0},
      {"largest count", 32767, std::nullopt, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    ASSERT_TRUE(bench.port.PortOpen(1, 9600));
    if (c.ArrivesAt == 0u) {
      bench.line1.Arrive('k', bench.After(1));
      bench.pc.Wait(5);
      ASSERT_TRUE(bench.port.PortByteReady(1));
    } else if (c.ArrivesAt) {
      bench.line1.Arrive('k', bench.After(*c.ArrivesAt));
    }
    bench.hw.Events.clear();
    const uint64_t start = bench.clock.Now();

    bench.port.WaitForByte(c.Milliseconds);
    EXPECT_EQ(bench.clock.Now() - start, Milliseconds(c.Elapsed));
    if (c.Elapsed == 0) {
      EXPECT_TRUE(bench.hw.Only(HardwareEvent::Kind::Wait).empty());
    }
    // The wait takes nothing: a byte that came is still there to be read.
    const bool came = c.ArrivesAt && *c.ArrivesAt <= c.Elapsed;
    EXPECT_EQ(bench.port.PortByteReady(1), came);
  }
}

TEST(PortAccessTest, SendStringSendsEachCharacterAndNothingElse) {
  for (const std::string& text :
       {std::string(), std::string("ATZ\r"), std::string("\0\xFF\x13", 3)}) {
    SCOPED_TRACE("\"" + text + "\"");
    Bench bench;
    ASSERT_TRUE(bench.port.PortOpen(1, 9600));
    bench.port.PortSendString(text);
    bench.pc.Wait(20);
    EXPECT_EQ(bench.Sent(), std::vector<uint8_t>(text.begin(), text.end()));
  }
}

TEST(PortAccessTest, ReadByteOrZeroTakesOneByteOrGivesZero) {
  Bench bench;
  ASSERT_TRUE(bench.port.PortOpen(1, 9600));
  EXPECT_EQ(bench.port.PortReadByteOrZero(), 0);
  bench.line1.Arrive(std::string("q\0r", 3), bench.After(1), 100'000);
  bench.pc.Wait(5);
  EXPECT_EQ(bench.port.PortReadByteOrZero(), 'q');
  EXPECT_EQ(bench.port.PortReadByteOrZero(), 0);
  EXPECT_EQ(bench.port.PortReadByteOrZero(), 'r');
  EXPECT_FALSE(bench.port.PortByteReady(1));
  uint8_t byte = 0x77;
  EXPECT_FALSE(bench.port.PortReceiveByte(1, byte));
  EXPECT_EQ(byte, 0x77);
}

TEST(PortAccessTest, OpenUsesEightDataBitsNoParityOneStopBit) {
  Bench bench;
  ASSERT_TRUE(bench.port.PortOpen(1, 2400));
  EXPECT_TRUE(bench.driver.PortRecord(1).IsOpen);
  EXPECT_EQ(bench.pc.Uart(1)->state().Lcr, 0x03);
  EXPECT_EQ(bench.pc.Uart(1)->state().Dll, 48);
  bench.port.PortClose(1);
  EXPECT_FALSE(bench.driver.PortRecord(1).IsOpen);
  // A rate detected from a divisor of 8000h or more is negative: the open refuses it.
  EXPECT_FALSE(bench.port.PortOpen(1, -3));
  EXPECT_EQ(bench.driver.UartLastError(), 2);
}

TEST(PortAccessTest, WithTheFossilBackEndTheUartIsLeftAlone) {
  Bench bench;
  bench.settings.UseFossil = true;
  EXPECT_EQ(bench.port.DetectBaudRate(1), 1200);
  bench.port.SaveUartState();
  bench.port.RestoreUartState();
  EXPECT_FALSE(bench.port.PortOpen(1, 2400));  // no FOSSIL driver is resident
  EXPECT_FALSE(bench.driver.PortRecord(1).IsOpen);
  EXPECT_FALSE(bench.port.CarrierPresent(1));
  EXPECT_TRUE(bench.hw.PortAccesses().empty()) << test::Describe(bench.hw.PortAccesses());
}

}  // namespace
}  // namespace kelvor
