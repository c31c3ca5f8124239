// Build tool: writes a C++ source that holds a file's bytes, optionally Brotli-compressed.
//   embed INPUT OUTPUT.cpp NAMESPACE::SYMBOL [--brotli]
// The source defines `std::string_view SYMBOL()` in NAMESPACE.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool compress(const std::string& in, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  out.resize(size ? size : 64);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // second resize.
  size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: embed INPUT OUTPUT NAMESPACE::SYMBOL [--brotli]\n";
    return 2;
  }
  std::string data;
  if (!read_file(argv[1], data)) {
    std::cerr << "embed: cannot read " << argv[1] << "\n";
    return 1;
  }
  // The flag is recognised only as the fourth argument; anything else there is ignored and the
  // bytes are embedded as they are.
  if (argc > 4 && std::string(argv[4]) == "--brotli") {
    std::string packed;
    if (!compress(data, packed)) {
      std::cerr << "embed: brotli failed\n";
      return 1;
    }
    data.swap(packed);
  }
  std::string qualified = argv[3];
  // Splitting at the last "::" allows nested namespaces: a::b::c gives namespace a::b and symbol
  // c. Without a separator the function lands in the global namespace.
  auto sep = qualified.rfind("::");
  std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
  std::string symbol = sep == std::string::npos ? qualified : qualified.substr(sep + 2);

  std::ostringstream src;
  src << "// Generated from " << argv[1] << "\n#include <string_view>\n";
  if (!ns.empty()) src << "namespace " << ns << " {\n";
  src << "namespace {\nconstexpr unsigned char kData[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) src << "\n";
    // The inner cast stops a negative char from being sign-extended: byte 0xFF must print as 255,
    // not 4294967295, which would not fit an unsigned char element.
    src << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ",";
  }
  // The extra 0 keeps the array non-empty when the input is empty. It is not counted in the length
  // written below, so three input bytes give a four-element array and a view of length 3.
  src << "0};\n}  // namespace\n";
  src << "std::string_view " << symbol << "() {\n  return {reinterpret_cast<const char*>(kData), "
      << data.size() << "};\n}\n";
  if (!ns.empty()) src << "}  // namespace " << ns << "\n";

  std::ofstream out(argv[2], std::ios::binary);
  out << src.str();
  return out ? 0 : 1;
}
