// How a run comes to use the FOSSIL back end: only the environment's KELVOR_FOSSIL=1 turns it on,
// before the defaults are applied; the "/F" argument is passed over, and standard error names
// --fossil, which does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/dos/dos_services.h"
#include "session/startup.h"
#include "support/captured_console.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

// The whole string must equal "1": longer text that contains it, such as "11" or " 1", does not
// count. A null pointer stands for an unset variable.
TEST(FossilSelection, OnlyTheValueOneAsksForTheDriver) {
  const struct {
    const char* Value;
    bool Requested;
  } cases[] = {
      {"1", true},   {nullptr, false}, {"", false},   {"0", false},    {"yes", false},
      {"11", false}, {" 1", false},    {"1 ", false}, {"true", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FossilRequested(c.Value), c.Requested) << (c.Value ? c.Value : "(unset)");
  }
}

TEST(FossilSelection, TheEnvironmentNotTheOptionsTurnsItOnBeforeTheDefaults) {
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Environment;
    bool UseFossil;
  } cases[] = {
      {"environment", {"/S", "A.TXT"}, true, true},
      {"environment and /F", {"/F", "/S", "A.TXT"}, true, true},
      {"/F alone", {"/F", "/S", "A.TXT"}, false, false},
      {"/f alone", {"/f", "/S", "A.TXT"}, false, false},
      {"neither", {"/S", "A.TXT"}, false, false},
  };
  for (const auto& c : cases) {
    test::TemporaryDirectory directory;
    test::CapturedConsole console;
    DosServices dos(console, c.Arguments, directory.Path(), [] {});
    SessionSettings settings;
    SessionState state;
    TransferState transfer;
    std::optional<bool> at_detection;
    std::optional<bool> at_sessions;
    StartupSteps steps;
    steps.DetectBaudRate = [&](PortNumber) {
      at_detection = settings.UseFossil;
      return settings.UseFossil ? 1200 : 0;
    };
    steps.ReadControlFile = [] {};
    steps.CreateActivityLog = [] {};
    steps.RunSessions = [&] { at_sessions = settings.UseFossil; };
    steps.Environment.UseFossil = c.Environment;
    RunWholeProgram(dos, settings, state, transfer, steps);
    EXPECT_EQ(at_detection, c.UseFossil) << c.Name;
    EXPECT_EQ(at_sessions, c.UseFossil) << c.Name;
    EXPECT_EQ(settings.BaudRate, c.UseFossil ? 1200 : 2400) << c.Name;
    // "/F" gets no console message of its own; standard error says what turns the driver on.
    EXPECT_EQ(console.Text().find("/F"), std::string::npos) << c.Name;
    const bool slash_f = c.Arguments[0] == "/F" || c.Arguments[0] == "/f";
    EXPECT_EQ(console.Reasons().size() == 1 &&
                  console.Reasons()[0].find("--fossil") != std::string::npos,
              slash_f)
        << c.Name;
  }
}

}  // namespace
}  // namespace kelvor
