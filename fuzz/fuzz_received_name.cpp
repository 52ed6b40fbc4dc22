// A file name as a batch header announces it, shaped for the receiving side and resolved by the
// DOS services: whatever the sender wrote, the file it names lies directly in the directory the
// program was started in, or the name is refused; and the form in which it is shown holds no
// control character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "fuzz_temporary_directory.h"
#include "platform/console.h"
#include "machine/dos/dos_services.h"
#include "session/receiving_side.h"
#include "platform/printable_text.h"

using kelvor::fuzz::DiscardingConsole;
using kelvor::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The header's name phase keeps at most 40 characters up to the carriage return.
  if (size > 40) size = 40;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (raw.find('\r') != std::string_view::npos) return 0;
  const std::filesystem::path& directory = kelvor::fuzz::ProcessDirectory().Path();
  DiscardingConsole console;
  kelvor::DosServices dos(console, {}, directory, [] {});
  const std::string start = dos.CurrentDirectory();
  // Whatever the name holds, the form shown on a terminal is UTF-8 without a control character,
  // and showing it again changes nothing.
  const std::string shown = kelvor::EscapeUnprintable(raw);
  Require(kelvor::IsPrintableText(shown) && kelvor::EscapeUnprintable(shown) == shown);
  const std::optional<kelvor::ReceivedName> name = kelvor::ShapeReceivedName(raw, start);
  if (!name) return 0;
  Require(!name->Path.empty());
  // Stored in UTF-8; a name that holds no control is stored as it is shown.
  Require(kelvor::IsValidUtf8(name->Path));
  if (!kelvor::AnnouncedNameHoldsControl(raw)) Require(kelvor::IsPrintableText(name->Path));
  const std::optional<std::filesystem::path> host = dos.HostPath(name->Path);
  if (!host) return 0;
  Require(host->lexically_normal().parent_path() == directory.lexically_normal());
  const std::string last = host->filename().string();
  Require(last != "." && last != ".." && !last.empty());
  return 0;
}
