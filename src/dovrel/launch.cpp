// Starting an installed Teliv program through Explorer.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dovrel/dovrel.h"
#include "platform/process.h"
#include "transfer/text.h"

namespace dovrel {

namespace fs = std::filesystem;

namespace {

// Case only matters for the words tested here, and no character outside ASCII lower-cases to
// one of their plain ASCII letters, so ASCII lower-casing answers as full lower-casing would.
bool names_teliv(const std::string& path) {
  std::string lower = transfer::ascii_lower(path);
  return lower.find("teliv") != std::string::npos ||
         lower.find("\u062A\u0644\u06CC\u0648") != std::string::npos;
}

bool is_program_name(const fs::path& name) {
  std::string lower = transfer::ascii_lower(name.string());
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

}  // namespace

tether::Result<nlohmann::json> dovrel_launch(const std::string& path) {
  std::size_t first = path.find_first_not_of('"');
  std::string unquoted =
      first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
  if (!names_teliv(unquoted)) return tether::error("not a Teliv program");

  struct stat st;
  if (::stat(unquoted.c_str(), &st) != 0) return tether::error("not installed");
  fs::path program = unquoted;
  struct stat link_st;
  if (::lstat(unquoted.c_str(), &link_st) == 0 && S_ISDIR(link_st.st_mode)) {
    auto found = program_in_folder(unquoted);
    if (!found) return std::move(found).take_error();
    program = *found;
  }
  auto started = platform::spawn_detached({"explorer.exe", program.string()});
  if (!started) return std::move(started).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace dovrel
