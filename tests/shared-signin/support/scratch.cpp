/*
 * Reads and writes whole files byte for byte; a file that cannot be opened reads as an empty
 * string, with no error raised.
 */
#include "scratch.h"

#include <fstream>
#include <sstream>

namespace signin_test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace signin_test
