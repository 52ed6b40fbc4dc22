/*
 * Lays out and reads back files below the temporary directory, joining each relative path to
 * Path(). Contents pass through in binary mode, so line ends and zero bytes stay as they are.
 */
#include "support/temporary_directory.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvor::test {

std::filesystem::path TemporaryDirectory::WriteFile(std::string_view relative,
                                                    std::string_view content) const {
  std::filesystem::path file = Path() / relative;
  // An output stream does not create directories; ones that already exist are no error here.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open also leaves the stream in a failed state, so this test covers it too.
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::filesystem::path TemporaryDirectory::MakeDirectory(std::string_view relative) const {
  std::filesystem::path directory = Path() / relative;
  std::filesystem::create_directories(directory);
  return directory;
}

std::string TemporaryDirectory::ReadFile(std::string_view relative) const {
  std::filesystem::path file = Path() / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // Stream buffer iterators keep blanks and line ends, which formatted reading would skip.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TemporaryDirectory::Exists(std::string_view relative) const {
  return std::filesystem::exists(Path() / relative);
}

}  // namespace kelvor::test
