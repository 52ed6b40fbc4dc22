// The host side of a line: the file descriptors its bytes travel through and, for a serial
// device, the settings and modem lines behind them. HostLine does the buffering and the carrier;
// an endpoint only knows its descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "machine/pc/line.h"

namespace kelvor {

class LineEndpoint {
 public:
  virtual ~LineEndpoint() = default;

  // Where bytes are read and written; the same descriptor for a device or a socket.
  virtual int InputFd() const = 0;
  virtual int OutputFd() const = 0;

  // A non-blocking write; the result as write(2) gives it.
  virtual ssize_t Write(const uint8_t* bytes, size_t count);

  // Whether characters take their time on the wire at the UART's rate (a serial device), rather
  // than leaving at once (a socket, a pipe).
  virtual bool Paced() const { return false; }

  // The UART's divisor or line control changed. Applied no later than the next Settle, so that
  // the steps of reprogramming the UART never reach the device one by one.
  virtual void Configure(const LineSettings& /*settings*/) {}
  virtual void Settle() {}

  virtual void SetModemOutputs(bool /*dtr*/, bool /*rts*/) {}
  // The modem inputs the device reports, or nothing for an endpoint without modem lines, whose
  // carrier is then whether the link is up.
  virtual std::optional<ModemInputs> ReadModemInputs() { return std::nullopt; }

  // Gives the descriptors back: restores what was changed and closes what was opened. After a
  // termination signal (`promptly`) nothing is waited for. Called once.
  virtual void Release(bool /*promptly*/) {}

  // Where the endpoint tells of a host call that failed without ending the line (a setting not
  // applied, modem lines not set, the device's settings not put back): the line passes it on to
  // its notice.
  void SetNotice(std::function<void(const std::string&)> notice) {
    notice_ = std::move(notice);
  }

 protected:
  void Notify(const std::string& what) const {
    if (notice_) notice_(what);
  }

 private:
  std::function<void(const std::string&)> notice_;
};

}  // namespace kelvor
