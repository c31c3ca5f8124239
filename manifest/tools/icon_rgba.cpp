// Build tool: writes the raw RGBA bytes of one square BMP entry of an icon file.
//   icon_rgba INPUT.ico OUTPUT SIZE
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ico.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon_rgba INPUT.ico OUTPUT SIZE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "icon_rgba: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string ico(std::istreambuf_iterator<char>(in), {});
  auto size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  auto rgba = manifest::ico::bmp_entry_rgba(ico, size);
  if (!rgba) {
    std::cerr << "icon_rgba: " << argv[1] << ": " << rgba.error() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rgba->data()), std::streamsize(rgba->size()));
  return out ? 0 : 1;
}
