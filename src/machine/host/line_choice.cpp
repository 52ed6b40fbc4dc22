/*
 * Turns the text that names a COM port's line into a LineChoice, and a LineChoice back into text.
 * Parsing works from both ends: suffixes are stripped from the end first, then the rest is matched
 * against the keywords, and what matches none is taken as a device path. Rules that join a suffix
 * to a kind are checked once both are known. No device or host name is looked up here, so a choice
 * that parses may still fail to open.
 */
#include "machine/host/line_choice.h"

#include <algorithm>
#include <cctype>

namespace kelvor {

namespace {

// Changes no length, so a position found in the result is also valid in the original text;
// ParseLineChoice relies on this for wait=. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// `keyword` must be given in lower case, since only the value is lowered.
bool StartsWithKeyword(std::string_view value, std::string_view keyword) {
  return value.size() >= keyword.size() && Lower(value.substr(0, keyword.size())) == keyword;
}

// Digits only: a sign, a space or an empty text is refused. The limit of five characters keeps the
// sum at 99999 or less, so it cannot overflow before the range check.
std::optional<uint16_t> ParsePort(std::string_view text, uint16_t lowest) {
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
  // A view into `text`, valid only as long as the caller's string.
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

LineChoice DefaultLineChoice(int com, std::string_view device_prefix) {
  LineChoice choice;
  choice.Kind = LineKind::SerialDevice;
  // COM ports count from 1 and the devices from 0: COM2 gives "/dev/ttyS1" with the default
  // prefix.
  choice.Path = std::string(device_prefix) + std::to_string(com - 1);
  return choice;
}

std::optional<LineChoice> ParseLineChoice(std::string_view value, std::string& error) {
  LineChoice choice;
  std::string_view body = value;
  constexpr std::string_view kTelnetSuffix = ",telnet";
  constexpr std::string_view kWaitSuffix = ",wait=";
  bool wait_given = false;
  // The suffixes, from the end, each at most once.
  for (bool more = true; more;) {
    // Another pass is needed whenever a suffix was removed, as that may uncover the other one.
    // "listen:23,telnet,wait=5" loses ",wait=5" in the first pass and ",telnet" in the second; a
    // third finds nothing and ends the loop.
    more = false;
    if (!choice.Telnet && body.size() >= kTelnetSuffix.size() &&
        Lower(body.substr(body.size() - kTelnetSuffix.size())) == kTelnetSuffix) {
      choice.Telnet = true;
      body.remove_suffix(kTelnetSuffix.size());
      more = true;
    }
    const std::size_t wait_at = Lower(body).rfind(kWaitSuffix);
    if (!wait_given && wait_at != std::string_view::npos &&
        body.find(',', wait_at + 1) == std::string_view::npos) {
      // No comma follows, so everything after "wait=" must be the number.
      const std::string_view seconds = body.substr(wait_at + kWaitSuffix.size());
      // The seconds share the port's range and digit rules, with 0 allowed.
      const std::optional<uint16_t> number = ParsePort(seconds, 0);
      if (!number) {
        error = "wait= takes a number of seconds from 0 (for ever) to 65535";
        return std::nullopt;
      }
      choice.WaitSeconds = *number;
      wait_given = true;
      body = body.substr(0, wait_at);
      more = true;
    }
  }

  if (Lower(body) == "none") {
    choice.Kind = LineKind::None;
  } else if (Lower(body) == "stdio") {
    choice.Kind = LineKind::Stdio;
  } else if (StartsWithKeyword(body, "tcp:")) {
    choice.Kind = LineKind::Tcp;
    std::string_view port;
    // "tcp::23" splits into an empty host and a port, so the host is checked separately.
    if (!SplitHostPort(body.substr(4), choice.Host, port) || choice.Host.empty()) {
      error = "expected tcp:HOST:PORT";
      return std::nullopt;
    }
    const std::optional<uint16_t> number = ParsePort(port, 1);
    if (!number) {
      error = "the port must be a number from 1 to 65535";
      return std::nullopt;
    }
    choice.Port = *number;
  } else if (StartsWithKeyword(body, "listen:")) {
    choice.Kind = LineKind::Listen;
    std::string_view rest = body.substr(7);
    std::string_view port = rest;
    // Without a colon the whole rest is the port and Host stays empty. "listen::23" also ends with
    // an empty host, and so means the same as "listen:23".
    if (rest.find(':') != std::string_view::npos && !SplitHostPort(rest, choice.Host, port)) {
      error = "expected listen:PORT or listen:HOST:PORT";
      return std::nullopt;
    }
    const std::optional<uint16_t> number = ParsePort(port, 0);
    if (!number) {
      error = "the port must be a number from 0 to 65535";
      return std::nullopt;
    }
    choice.Port = *number;
  } else {
    if (choice.Telnet) {
      error = "telnet applies to tcp:, listen: and stdio only";
      return std::nullopt;
    }
    if (body.empty()) {
      error = "no device named";
      return std::nullopt;
    }
    // A misspelt keyword ends up here too: "tpc:host:23" is taken as a path and fails only when it
    // is opened.
    choice.Kind = LineKind::SerialDevice;
    choice.Path = std::string(body);
  }
  if (choice.Telnet && choice.Kind == LineKind::None) {
    error = "telnet applies to tcp:, listen: and stdio only";
    return std::nullopt;
  }
  // The flag is needed because WaitSeconds cannot tell an explicit wait=60 from the default.
  if (wait_given && choice.Kind != LineKind::Listen) {
    error = "wait= applies to listen: only";
    return std::nullopt;
  }
  return choice;
}

std::string DescribeLineChoice(const LineChoice& choice) {
  const std::string telnet = choice.Telnet ? ",telnet" : "";
  const auto host = [&] {
    // Puts back the brackets that SplitHostPort removed, so that "::1" with port 23 reads
    // "[::1]:23" and can be parsed again.
    return choice.Host.find(':') != std::string::npos ? "[" + choice.Host + "]" : choice.Host;
  };
  switch (choice.Kind) {
    case LineKind::SerialDevice:
      return choice.Path;
    case LineKind::Tcp:
      return "tcp:" + host() + ":" + std::to_string(choice.Port) + telnet;
    case LineKind::Listen:
      return "listen:" + (choice.Host.empty() ? "" : host() + ":") + std::to_string(choice.Port) +
             telnet +
             (choice.WaitSeconds == kDefaultListenWaitSeconds
                  ? std::string()
                  : ",wait=" + std::to_string(choice.WaitSeconds));
    case LineKind::Stdio:
      return "stdio" + telnet;
    case LineKind::None:
      return "none";
  }
  return "";
}

}  // namespace kelvor
