#include "test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "platform/process.h"

namespace testsupport {

std::string b64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes above 0x7F from being sign-extended over their neighbours. "Man"
    // becomes 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes can remain: "M" gives "TQ==" and "Ma" gives "TWE=".
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (left == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}


namespace fs = std::filesystem;

namespace {
// Taken before any test points TMPDIR elsewhere.
const fs::path kBaseTemp = fs::temp_directory_path();
}  // namespace

TempDir::TempDir() {
  // The prefix must not hold the platform's word: launch tests need paths without it.
  std::string pattern = (kBaseTemp / "tlt-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string, so the pattern holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied at once, since setenv may invalidate the pointer from getenv. An unset variable stays
  // nullopt, which differs from one set to an empty string and decides how the destructor restores
  // it.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The folder member is declared before the PATH member, so PATH is restored before the folder is
// deleted.
StandIns::StandIns() {
  const char* old = std::getenv("PATH");
  path_.emplace("PATH", dir().string() + ":" + (old ? old : "/usr/bin:/bin"));
}

void StandIns::add(const std::string& name, const std::string& body) { write_script(dir() / name, body); }

// The script stores its arguments first, then runs `extra`, and looks for the exit code last, so
// an `extra` that exits by itself overrides set_exit. Each run replaces the record of the one
// before. The name and folder land inside single quotes in the script and must not contain one.
void StandIns::record(const std::string& name, const std::string& extra) {
  std::string d = dir().string();
  // Written aside and moved into place, so a reader never sees half a record.
  add(name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + d + "/" + name + ".args.part'\n" +
                "mv '" + d + "/" + name + ".args.part' '" + d + "/" + name + ".args'\n" + extra +
                "\nif [ -f '" + d + "/" + name + ".exit' ]; then exit \"$(cat '" + d + "/" + name +
                ".exit')\"; fi\nexit 0\n");
}

// The script reads this file when it runs, so the code can be set before or after record and
// changed between runs.
void StandIns::set_exit(const std::string& name, int code) {
  write_file(dir() / (name + ".exit"), std::to_string(code));
}

std::optional<std::vector<std::string>> StandIns::args(const std::string& name) const {
  fs::path file = dir() / (name + ".args");
  if (!fs::exists(file)) return std::nullopt;
  std::string all = read_file(file);
  std::vector<std::string> out;
  std::size_t begin = 0;
  // Each argument ends in a NUL, so empty ones survive: "a", NUL, NUL gives "a" and "". A run
  // without arguments leaves an empty file and gives an empty list, not nullopt.
  for (std::size_t end; (end = all.find('\0', begin)) != std::string::npos; begin = end + 1)
    out.push_back(all.substr(begin, end - begin));
  return out;
}

namespace {

// Copies the value in host byte order, which matches both file formats on a little-endian machine.
// Callers name T because it sets the field's width, and the field must lie inside the image.
template <class T>
void put(std::string& image, std::size_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof value);
}

void must_run(const std::vector<std::string>& argv) {
  auto r = platform::run(argv, {}, std::chrono::seconds(60));
  if (!r || r->exit_code != 0)
    throw std::runtime_error("fixture command failed: " + argv[0] + ": " + (r ? r->err : r.error()));
}

}  // namespace

std::string tiny_pe() {
  // DOS header, PE signature, COFF header, PE32+ optional header with 16 data directories and
  // one code section holding a single "ret".
  std::string image(0x400, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 0x3c tells where the PE signature starts; the COFF header follows its 4 bytes, at 0x44.
  put<std::uint32_t>(image, 0x3c, 0x40);
  std::memcpy(image.data() + 0x40, "PE\0\0", 4);
  std::size_t coff = 0x44;
  put<std::uint16_t>(image, coff + 0, 0x8664);  // machine
  put<std::uint16_t>(image, coff + 2, 1);       // sections
  // 112 fixed bytes plus 16 directories of 8 bytes. The directories stay zero, the certificate
  // table among them, so the image starts out unsigned.
  put<std::uint16_t>(image, coff + 16, 240);    // optional header size
  put<std::uint16_t>(image, coff + 18, 0x0022);
  std::size_t opt = coff + 20;
  put<std::uint16_t>(image, opt + 0, 0x20b);
  put<std::uint32_t>(image, opt + 16, 0x1000);             // entry point
  put<std::uint64_t>(image, opt + 24, 0x140000000ull);     // image base
  put<std::uint32_t>(image, opt + 32, 0x1000);             // section alignment
  put<std::uint32_t>(image, opt + 36, 0x200);              // file alignment
  put<std::uint16_t>(image, opt + 40, 6);
  put<std::uint16_t>(image, opt + 48, 6);
  put<std::uint32_t>(image, opt + 56, 0x2000);             // image size
  put<std::uint32_t>(image, opt + 60, 0x200);              // headers size
  put<std::uint16_t>(image, opt + 68, 2);                  // GUI subsystem
  put<std::uint64_t>(image, opt + 72, 0x100000);
  put<std::uint64_t>(image, opt + 80, 0x1000);
  put<std::uint64_t>(image, opt + 88, 0x100000);
  put<std::uint64_t>(image, opt + 96, 0x1000);
  put<std::uint32_t>(image, opt + 108, 16);                // data directories
  std::size_t sec = opt + 240;
  std::memcpy(image.data() + sec, ".text", 5);
  // Virtual size and address, then raw size and file offset. The section header ends at 0x170,
  // within the 0x200 bytes of headers, and file offset 0x200 is loaded at 0x1000, the entry point.
  put<std::uint32_t>(image, sec + 8, 0x1000);
  put<std::uint32_t>(image, sec + 12, 0x1000);
  put<std::uint32_t>(image, sec + 16, 0x200);
  put<std::uint32_t>(image, sec + 20, 0x200);
  put<std::uint32_t>(image, sec + 36, 0x60000020);
  image[0x200] = static_cast<char>(0xC3);
  return image;
}

std::string tiny_msi() {
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;
  // Version 3 compound file, 512-byte sectors: header, one FAT sector (sector 0), one directory
  // sector (sector 1).
  std::string file(3 * 512, '\0');
  std::memcpy(file.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put<std::uint16_t>(file, 24, 0x3E);      // minor version
  put<std::uint16_t>(file, 26, 3);         // major version
  put<std::uint16_t>(file, 28, 0xFFFE);    // byte order
  // Sizes are powers of two: 9 means 512-byte sectors, 6 means 64-byte mini sectors.
  put<std::uint16_t>(file, 30, 9);         // sector shift
  put<std::uint16_t>(file, 32, 6);         // mini sector shift
  put<std::uint32_t>(file, 44, 1);         // FAT sectors
  put<std::uint32_t>(file, 48, 1);         // first directory sector
  put<std::uint32_t>(file, 56, 4096);      // mini stream cut-off
  put<std::uint32_t>(file, 60, kEnd);      // no mini FAT
  put<std::uint32_t>(file, 68, kEnd);      // no DIFAT sectors
  // The list of FAT sectors fills the header to its end, 76 + 4 * 109 = 512. Its first entry names
  // sector 0.
  for (std::size_t i = 0; i < 109; ++i) put<std::uint32_t>(file, 76 + 4 * i, i == 0 ? 0 : kFree);

  std::size_t fat = 512;
  for (std::size_t i = 0; i < 128; ++i) put<std::uint32_t>(file, fat + 4 * i, kFree);
  // Entry 0 marks the FAT's own sector, and entry 1 ends the directory's chain after one sector.
  put<std::uint32_t>(file, fat, kFatSector);
  put<std::uint32_t>(file, fat + 4, kEnd);

  std::size_t dir = 1024;
  const char16_t name[] = u"Root Entry";
  for (std::size_t i = 0; name[i]; ++i) put<std::uint16_t>(file, dir + 2 * i, name[i]);
  // The length is in bytes and counts the terminator: 11 characters of 2 bytes make 22.
  put<std::uint16_t>(file, dir + 64, sizeof name);
  file[dir + 66] = 5;  // root storage
  file[dir + 67] = 1;  // black
  // All four 128-byte entries get empty left, right and child links, the three unused ones too; a
  // zero there would point at entry 0.
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t link = 0; link < 3; ++link) put<std::uint32_t>(file, dir + 128 * k + 68 + 4 * link, kFree);
  // {000C1084-0000-0000-C000-000000000046}: a Windows Installer package.
  std::memcpy(file.data() + dir + 80, "\x84\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  put<std::uint32_t>(file, dir + 116, kEnd);
  return file;
}

const SigningKit& SigningKit::shared() {
  // Built on first use, so tests that never sign need no openssl.
  static const SigningKit kit;  // its folder goes when the program ends
  return kit;
}

SigningKit::SigningKit() {
  fs::path d = dir_.path();
  // Serves the root and each signing certificate, through separate extension sections. The name
  // section is empty because the subject comes from the command line.
  write_file(d / "ext.cnf",
             "[req]\ndistinguished_name=dn\n[dn]\n"
             "[ca_ext]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
             "subjectKeyIdentifier=hash\n"
             "[cs_ext]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=codeSigning\nauthorityKeyIdentifier=keyid\nsubjectKeyIdentifier=hash\n");
  ca_ = d / "ca.pem";
  ca_key_ = d / "ca.key";
  must_run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key_.string(), "-out",
            ca_.string(), "-days", "3", "-subj", "/CN=Teliv Test Root", "-config", (d / "ext.cnf").string(),
            "-extensions", "ca_ext"});
}

// Makes a new key and certificate on each call, so any publisher name can be had under the same
// root. openssl splits the subject at slashes, so `cn` and `org` must not contain one.
std::string SigningKit::sign(const std::string& bytes, const std::string& cn, const std::string& org) const {
  static std::mutex mutex;
  static int serial = 0;
  // Held for the whole call, so parallel calls sign one after another and the counter stays
  // unique. The first call uses s1.key and certificate serial 1001.
  std::lock_guard lock(mutex);
  fs::path d = dir_.path();
  std::string n = std::to_string(++serial);
  fs::path key = d / ("s" + n + ".key"), csr = d / ("s" + n + ".csr"), cert = d / ("s" + n + ".pem");
  fs::path in = d / ("in" + n + ".exe"), out = d / ("out" + n + ".exe");
  std::string subject = (org.empty() ? "" : "/O=" + org) + "/CN=" + cn;
  must_run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", csr.string(),
            "-subj", subject, "-config", (d / "ext.cnf").string()});
  // The extensions are passed here because the request does not carry them; without cs_ext the
  // certificate would lack the code-signing usage.
  must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_.string(), "-CAkey", ca_key_.string(),
            "-set_serial", std::to_string(1000 + serial), "-out", cert.string(), "-days", "3", "-extfile",
            (d / "ext.cnf").string(), "-extensions", "cs_ext"});
  write_file(in, bytes);
  must_run({"osslsigncode", "sign", "-certs", cert.string(), "-key", key.string(), "-in", in.string(), "-out",
            out.string()});
  return read_file(out);
}

}  // namespace testsupport
