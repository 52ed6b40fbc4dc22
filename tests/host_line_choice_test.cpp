// What KELVOR_COM1 to KELVOR_COM4 may say, and what each value wires the port to.
#include <gtest/gtest.h>

#include <string>

#include "machine/host/line_choice.h"

namespace kelvor {
namespace {

LineChoice Device(std::string path) {
  LineChoice choice;
  choice.Kind = LineKind::SerialDevice;
  choice.Path = std::move(path);
  return choice;
}

LineChoice Link(LineKind kind, std::string host, uint16_t port, bool telnet = false,
                int wait_seconds = kDefaultListenWaitSeconds) {
  LineChoice choice;
  choice.Kind = kind;
  choice.Host = std::move(host);
  choice.Port = port;
  choice.Telnet = telnet;
  choice.WaitSeconds = wait_seconds;
  return choice;
}

LineChoice Stdio(bool telnet) {
  LineChoice choice;
  choice.Kind = LineKind::Stdio;
  choice.Telnet = telnet;
  return choice;
}

TEST(HostLineChoiceTest, ValuesThatNameALine) {
  const struct {
    const char* Value;
    LineChoice Expected;
  } cases[] = {
      {"/dev/ttyUSB0", Device("/dev/ttyUSB0")},
      {"./pty-a", Device("./pty-a")},
      {"none", LineChoice{}},
      {"NONE", LineChoice{}},
      {"stdio", Stdio(false)},
      {"stdio,telnet", Stdio(true)},
      {"Stdio,TELNET", Stdio(true)},
      {"tcp:bbs.example.org:23", Link(LineKind::Tcp, "bbs.example.org", 23)},
      {"tcp:127.0.0.1:65535,telnet", Link(LineKind::Tcp, "127.0.0.1", 65535, true)},
      {"TCP:[::1]:2323", Link(LineKind::Tcp, "::1", 2323)},
      {"listen:2323", Link(LineKind::Listen, "", 2323)},
      {"listen:0", Link(LineKind::Listen, "", 0)},
      {"listen:127.0.0.1:0,telnet", Link(LineKind::Listen, "127.0.0.1", 0, true)},
      {"listen:[::]:23", Link(LineKind::Listen, "::", 23)},
      {"listen:2323,wait=0", Link(LineKind::Listen, "", 2323, false, 0)},
      {"listen:2323,wait=5,telnet", Link(LineKind::Listen, "", 2323, true, 5)},
      {"listen:127.0.0.1:0,TELNET,WAIT=600", Link(LineKind::Listen, "127.0.0.1", 0, true, 600)},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<LineChoice> choice = ParseLineChoice(c.Value, error);
    ASSERT_TRUE(choice.has_value()) << c.Value << ": " << error;
    EXPECT_EQ(*choice, c.Expected) << c.Value;
    // What a message shows reads back as the same line.
    const std::optional<LineChoice> again = ParseLineChoice(DescribeLineChoice(*choice), error);
    ASSERT_TRUE(again.has_value()) << DescribeLineChoice(*choice);
    EXPECT_EQ(*again, *choice) << DescribeLineChoice(*choice);
  }
}

TEST(HostLineChoiceTest, ValuesThatDoNotHoldTogetherAreRefusedWithAReason) {
  const char* const cases[] = {
      "tcp:host",           // no port
      "tcp::23",            // no host
      "tcp:host:0",         // port 0 cannot be called
      "tcp:host:65536",     // beyond the port range
      "tcp:host:23x",       // not a number
      "tcp:::1:23",         // an IPv6 host without brackets
      "listen:",            // no port
      "listen:-1",          // not a number
      "listen:host:99999",  // beyond the port range
      "/dev/ttyS0,telnet",  // a device does not speak telnet
      "none,telnet",        // nor does nothing
      ",telnet",            // nothing named at all
      "listen:23,wait=",    // no seconds
      "listen:23,wait=-1",  // not a number of seconds
      "listen:23,wait=1,wait=2",  // said twice
      "tcp:host:23,wait=5",       // a call does not wait for a caller
      "stdio,wait=5",
  };
  for (const char* value : cases) {
    std::string error;
    EXPECT_FALSE(ParseLineChoice(value, error).has_value()) << value;
    EXPECT_FALSE(error.empty()) << value;
  }
}

TEST(HostLineChoiceTest, AnUnsetPortUsesTheBuiltInSerialPortOfItsNumber) {
  EXPECT_EQ(DefaultLineChoice(1), Device("/dev/ttyS0"));
  EXPECT_EQ(DefaultLineChoice(4), Device("/dev/ttyS3"));
  EXPECT_EQ(DefaultLineChoice(2, "/tmp/x/tty"), Device("/tmp/x/tty1"));
}

}  // namespace
}  // namespace kelvor
