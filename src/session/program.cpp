#include "session/program.h"

#include <string>

#include "platform/trace_events.h"
#include "platform/file_error.h"
#include "platform/printable_text.h"
#include "session/activity_log.h"
#include "session/control_file.h"
#include "session/run_ended.h"
#include "session/startup.h"

namespace kelvor {

namespace {

constexpr int kFileErrorStatus = 2;

// The report of an unexpected file error. When the console itself has failed there is nowhere
// left to report to; the exit status still tells.
void ReportFileError(Console& console, const FileError& error) {
  try {
    console.WriteLine();
    console.WriteLine("File error: " + EscapeUnprintable(error.what()));
    console.WriteLine();
  } catch (const FileError&) {
  }
}

}  // namespace

Program::Program(Dos& dos, Hardware& hardware, RunEnvironment environment)
    : dos_(dos),
      hardware_(hardware),
      environment_(environment),
      uart_(hardware),
      fossil_(hardware, dos.GetConsole()),
      port_(hardware, uart_, fossil_, settings_),
      protocol_(port_, dos.GetConsole(), settings_, state_, transfer_),
      loop_(dos, port_, uart_, protocol_, settings_, state_, transfer_) {}

int Program::Run() {
  int status = kFileErrorStatus;
  try {
    // The driver's termination handler goes in first, so that it runs on every kind of end.
    uart_.UartInit();
    StartupSteps steps;
    steps.DetectBaudRate = [this](PortNumber port) { return port_.DetectBaudRate(port); };
    steps.ReadControlFile = [this] { ReadControlFile(dos_, settings_); };
    steps.CreateActivityLog = [this] { CreateActivityLog(dos_); };
    steps.RunSessions = [this] { loop_.RunSessions(); };
    steps.Environment = environment_;
    steps.HostEntryExists = [this](std::string_view path) { return dos_.HostEntryExists(path); };
    status = RunWholeProgram(dos_, settings_, state_, transfer_, steps);
  } catch (const RunEnded& ended) {
    status = ended.Status();
  } catch (const FileError& error) {
    // The error names the file, and a file's name may be anyone's.
    if (hardware_.Tracing()) {
      hardware_.Trace(TraceLine(TraceEvent::FileError, {EscapeUnprintable(error.what())}));
    }
    ReportFileError(dos_.GetConsole(), error);
    dos_.GetConsole().Reason(EscapeUnprintable(error.what()));
    status = kFileErrorStatus;
  } catch (...) {
    if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::RunEndedByMachine));
    hardware_.RunExitHandlers();
    throw;
  }
  hardware_.RunExitHandlers();
  if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::RunEnds, {std::to_string(status)}));
  return status;
}

}  // namespace kelvor
