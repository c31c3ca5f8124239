// Starting an installed Teliv program through Explorer.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "dovrel/dovrel.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "transfer/commands.h"

namespace dovrel {

namespace fs = std::filesystem;

namespace {

// Case only matters for the words tested here, and no character outside ASCII lower-cases to
// one of their plain ASCII letters, so ASCII lower-casing answers as full lower-casing would.
bool names_teliv(const std::string& path) {
  std::string lower = platform::ascii_lower(path);
  return lower.find("teliv") != std::string::npos ||
         lower.find("\u062A\u0644\u06CC\u0648") != std::string::npos;
}

bool is_program_name(const fs::path& name) {
  std::string lower = platform::ascii_lower(name.string());
  return lower.ends_with(".exe") && !lower.starts_with("unins");
}

tether::Result<fs::path> program_in_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return tether::error(platform::os_error_text(ec.value()));
  std::vector<fs::path> programs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_program_name(it->path().filename())) programs.push_back(it->path());
  }
  if (programs.empty()) return tether::error("no program in this folder");
  // Component by component in byte order: "App.exe" before "app.exe".
  return *std::min_element(programs.begin(), programs.end());
}

// The absolute path without links, "." or "..", when it exists.
std::optional<fs::path> resolve(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  fs::path out(real);
  std::free(real);
  return out;
}

constexpr const char* kDownloadRefusal = "a download cannot be launched";

// Inside one of the shell's download folders (the named ones and the fallbacks beside them) in
// the temporary folder; `path` is resolved.
bool in_download_folder(const fs::path& path) {
  fs::path temp = platform::temp_dir();
  std::vector<fs::path> roots{temp};
  if (auto real = resolve(temp.string())) roots.push_back(*real);
  for (const fs::path& root : roots) {
    fs::path relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::string top = relative.begin()->string();
    for (std::string_view folder : {transfer::kDovrelFolder, transfer::kUpdateFolder})
      if (top.starts_with(folder)) return true;
  }
  return false;
}

}  // namespace

tether::Result<fs::path> launch_target(const std::string& path) {
  std::size_t first = path.find_first_not_of('"');
  std::string unquoted =
      first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
  if (platform::holds_nul(unquoted)) return tether::error(platform::nul_refusal("path"));

  // The words are tested on what the path really names, so neither a link nor ".." can borrow
  // them from the text.
  auto resolved = resolve(unquoted);
  if (!resolved) return names_teliv(unquoted) ? tether::error("not installed") : tether::error("not a Teliv program");
  if (!names_teliv(resolved->string())) return tether::error("not a Teliv program");
  if (in_download_folder(*resolved)) return tether::error(kDownloadRefusal);

  struct stat st;
  if (::stat(resolved->c_str(), &st) != 0) return tether::error("not installed");
  if (!S_ISDIR(st.st_mode)) return *resolved;
  auto found = program_in_folder(*resolved);
  if (!found) return found;
  // The entry chosen may itself be a link.
  auto program = resolve(found->string());
  if (!program) return tether::error("not installed");
  if (in_download_folder(*program)) return tether::error(kDownloadRefusal);
  return *program;
}

tether::Result<nlohmann::json> dovrel_launch(const std::string& path) {
  auto program = launch_target(path);
  if (!program) return std::move(program).take_error();
  auto started = platform::spawn_detached({"explorer.exe", program->string()});
  if (!started) return std::move(started).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace dovrel
