/*
 * Turns the text that names a serial line's host end into a LineSpec and back into text.
 * ParseLineSpec takes off an optional ",telnet" suffix, matches keywords in either case and treats
 * whatever matches none of them as a device path; on failure it returns an empty optional and
 * leaves a message in its error argument. DescribeLineSpec writes the same syntax, and
 * DefaultLineSpec builds a device from a COM number.
 */
#include "platform/host/line_spec.h"

#include <algorithm>
#include <cctype>

namespace kelvor {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 may be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The keyword must be given in lower case, since only the value is lowered.
bool StartsWithKeyword(std::string_view value, std::string_view keyword) {
  return value.size() >= keyword.size() && Lower(value.substr(0, keyword.size())) == keyword;
}

// Takes digits only, so a sign or a blank is refused. The lowest port is the caller's choice: 1
// for tcp:, 0 for listen:.
std::optional<uint16_t> ParsePort(std::string_view text, uint16_t lowest) {
  // Five digits reach 99999 at most, so the 32-bit sum cannot overflow before the range check.
  // "00080" passes as 80, "000080" does not.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port < lowest || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// Splits "HOST:PORT" at the last colon; a host in brackets ("[::1]:23") loses its brackets.
bool SplitHostPort(std::string_view text, std::string& host, std::string_view& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host_part = text.substr(0, colon);
  // The port is a view into the text, valid only as long as the text behind it.
  port = text.substr(colon + 1);
  if (host_part.size() >= 2 && host_part.front() == '[' && host_part.back() == ']') {
    host_part = host_part.substr(1, host_part.size() - 2);
  } else if (host_part.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets cannot be told from its port.
    return false;
  }
  host = std::string(host_part);
  return true;
}

}  // namespace

LineSpec DefaultLineSpec(int com, std::string_view device_prefix) {
  LineSpec spec;
  spec.Kind = LineKind::SerialDevice;
  // COM numbers count from 1 and device numbers from 0: COM 1 with the prefix "/dev/ttyS" gives
  // "/dev/ttyS0".
  spec.Path = std::string(device_prefix) + std::to_string(com - 1);
  return spec;
}

std::optional<LineSpec> ParseLineSpec(std::string_view value, std::string& error) {
  LineSpec spec;
  std::string_view body = value;
  constexpr std::string_view kTelnetSuffix = ",telnet";
  // The suffix comes off before the keywords are tried, so "tcp:host:23,telnet" leaves "23" as a
  // port of digits alone.
  if (body.size() >= kTelnetSuffix.size() &&
      Lower(body.substr(body.size() - kTelnetSuffix.size())) == kTelnetSuffix) {
    spec.Telnet = true;
    body.remove_suffix(kTelnetSuffix.size());
  }

  if (Lower(body) == "none") {
    spec.Kind = LineKind::None;
  } else if (Lower(body) == "stdio") {
    spec.Kind = LineKind::Stdio;
  } else if (StartsWithKeyword(body, "tcp:")) {
    spec.Kind = LineKind::Tcp;
    std::string_view port;
    // "tcp::23" splits without complaint into an empty host and port 23, hence the separate test
    // for the host.
    if (!SplitHostPort(body.substr(4), spec.Host, port) || spec.Host.empty()) {
      error = "expected tcp:HOST:PORT";
      return std::nullopt;
    }
    const std::optional<uint16_t> number = ParsePort(port, 1);
    if (!number) {
      error = "the port must be a number from 1 to 65535";
      return std::nullopt;
    }
    spec.Port = *number;
  } else if (StartsWithKeyword(body, "listen:")) {
    spec.Kind = LineKind::Listen;
    std::string_view rest = body.substr(7);
    // Without a colon the whole rest is the port and Host stays empty, as in "listen:2323".
    std::string_view port = rest;
    if (rest.find(':') != std::string_view::npos && !SplitHostPort(rest, spec.Host, port)) {
      error = "expected listen:PORT or listen:HOST:PORT";
      return std::nullopt;
    }
    const std::optional<uint16_t> number = ParsePort(port, 0);
    if (!number) {
      error = "the port must be a number from 0 to 65535";
      return std::nullopt;
    }
    spec.Port = *number;
  } else {
    // Tested before the empty body, so ",telnet" alone is reported as misplaced telnet and not as
    // a missing device.
    if (spec.Telnet) {
      error = "telnet applies to tcp:, listen: and stdio only";
      return std::nullopt;
    }
    if (body.empty()) {
      error = "no device named";
      return std::nullopt;
    }
    spec.Kind = LineKind::SerialDevice;
    // The path keeps its case, as only lowered copies were compared above.
    spec.Path = std::string(body);
  }
  // Devices with telnet were refused above; this catches "none,telnet".
  if (spec.Telnet && spec.Kind == LineKind::None) {
    error = "telnet applies to tcp:, listen: and stdio only";
    return std::nullopt;
  }
  return spec;
}

std::string DescribeLineSpec(const LineSpec& spec) {
  const std::string telnet = spec.Telnet ? ",telnet" : "";
  // Puts back the brackets SplitHostPort removes, so the text parses again: host "::1" and port 23
  // give "tcp:[::1]:23".
  const auto host = [&] {
    return spec.Host.find(':') != std::string::npos ? "[" + spec.Host + "]" : spec.Host;
  };
  switch (spec.Kind) {
    case LineKind::SerialDevice:
      return spec.Path;
    case LineKind::Tcp:
      return "tcp:" + host() + ":" + std::to_string(spec.Port) + telnet;
    case LineKind::Listen:
      return "listen:" + (spec.Host.empty() ? "" : host() + ":") + std::to_string(spec.Port) +
             telnet;
    case LineKind::Stdio:
      return "stdio" + telnet;
    case LineKind::None:
      return "none";
  }
  return "";
}

}  // namespace kelvor
