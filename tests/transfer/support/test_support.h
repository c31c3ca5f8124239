// Support code of the download, installer and engine tests: private temporary folders, environment
// changes undone at the end of a test, recording stand-ins for Windows programs on PATH, and a
// throwaway code-signing authority.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Standard base64 with padding, written independently of the decoder under test.
std::string b64(std::string_view bytes);


class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) a variable until the object goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_script(const std::filesystem::path& path, const std::string& body);

// A folder put in front of PATH holding stand-in programs. Every stand-in made with `record`
// writes its arguments (NUL-terminated, one per argument) to <name>.args in the folder and
// exits with the code in <name>.exit when that file exists.
class StandIns {
 public:
  StandIns();
  const std::filesystem::path& dir() const { return dir_.path(); }
  void add(const std::string& name, const std::string& body);
  void record(const std::string& name, const std::string& extra = "");
  void set_exit(const std::string& name, int code);
  // The recorded arguments, or nullopt when the stand-in did not run.
  std::optional<std::vector<std::string>> args(const std::string& name) const;

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// The bytes of a small, valid 64-bit Windows executable that osslsigncode can sign.
std::string tiny_pe();

// The bytes of a minimal Windows Installer package (a compound file holding only its root
// entry, with the installer class id) that osslsigncode can sign.
std::string tiny_msi();

// A certificate authority made for the test run, with a code-signing certificate under it.
class SigningKit {
 public:
  // One kit per test program: the keys are made once.
  static const SigningKit& shared();
  const std::filesystem::path& ca_file() const { return ca_; }
  // Signs `bytes` with the certificate whose subject is CN=`cn` (O=`org` when given) and
  // answers the signed file's bytes.
  std::string sign(const std::string& bytes, const std::string& cn,
                   const std::string& org = "") const;

 private:
  SigningKit();
  TempDir dir_;
  std::filesystem::path ca_, ca_key_;
};

}  // namespace testsupport
