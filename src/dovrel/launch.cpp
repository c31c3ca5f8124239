// Starting an installed Teliv program through Explorer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "dovrel/dovrel.h"
#include "platform/file_identity.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/user_downloads.h"
#include "transfer/downloads.h"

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

platform::Result<fs::path> program_in_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return platform::error(platform::os_error_text(ec.value()));
  std::vector<fs::path> programs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_program_name(it->path().filename())) programs.push_back(it->path());
  }
  if (programs.empty()) return platform::error("no program in this folder");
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

// The folders whose contents never start, by identity: the user's download folder, the
// shell's download folders in the temporary folder and every entry there whose name begins
// with theirs (links not followed: a planted link must not make its target count), and every
// folder the shell kept downloads in during this run.
std::set<platform::FileIdentity> download_folders() {
  std::set<platform::FileIdentity> folders;
  if (auto user = platform::identity_of(platform::user_download_folder())) folders.insert(*user);
  fs::path temp = platform::temp_dir();
  if (DIR* dir = ::opendir(temp.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      bool ours = name.starts_with(transfer::kDovrelFolder) || name.starts_with(transfer::kUpdateFolder);
      if (!ours) continue;
      if (auto id = platform::identity_at(::dirfd(dir), entry->d_name)) folders.insert(*id);
    }
    ::closedir(dir);
  }
  for (const auto& folder : platform::shell_downloads().folders()) folders.insert(folder);
  return folders;
}

// Whether `given` (the path as written, links followed) or `resolved` (its real path) is a
// download: a file the shell or its engine wrote, a download folder, or anything inside one.
// Identities, not names, are compared, so hard links, renames, symbolic links, /proc paths and
// bind mounts do not hide one.
bool is_download(const fs::path& given, const fs::path& resolved) {
  auto folders = download_folders();
  for (const auto& id : {platform::identity_of(given), platform::identity_of(resolved)}) {
    if (id && (platform::shell_downloads().holds_file(*id) || folders.contains(*id))) return true;
  }
  for (fs::path at = resolved; at.has_relative_path();) {
    at = at.parent_path();
    if (auto id = platform::identity_of(at); id && folders.contains(*id)) return true;
  }
  return false;
}

}  // namespace

platform::Result<fs::path> launch_target(const std::string& path) {
  std::size_t first = path.find_first_not_of('"');
  std::string unquoted =
      first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
  if (platform::holds_nul(unquoted)) return platform::error(platform::nul_refusal("path"));

  // The words are tested on what the path really names, so neither a link nor ".." can borrow
  // them from the text.
  auto resolved = resolve(unquoted);
  if (!resolved) return names_teliv(unquoted) ? platform::error("not installed") : platform::error("not a Teliv program");
  if (!names_teliv(resolved->string())) return platform::error("not a Teliv program");
  if (is_download(unquoted, *resolved)) return platform::error(kDownloadRefusal);

  struct stat st;
  if (::stat(resolved->c_str(), &st) != 0) return platform::error("not installed");
  if (!S_ISDIR(st.st_mode)) return *resolved;
  auto found = program_in_folder(*resolved);
  if (!found) return found;
  // The entry chosen may itself be a link.
  auto program = resolve(found->string());
  if (!program) return platform::error("not installed");
  if (is_download(*found, *program)) return platform::error(kDownloadRefusal);
  return *program;
}

platform::Result<nlohmann::json> dovrel_launch(const std::string& path) {
  auto program = launch_target(path);
  if (!program) return std::move(program).take_error();
  auto started = platform::spawn_detached({"explorer.exe", program->string()});
  if (!started) return std::move(started).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace dovrel
