#include "platform/user_downloads.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/process.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Without "." and ".." steps and without a trailing separator.
fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

// Whether `folder` is `home` or lies above it.
bool holds_home(const fs::path& folder, const fs::path& home) {
  auto step = home.begin();
  for (const auto& part : folder) {
    if (step == home.end() || *step != part) return false;
    ++step;
  }
  return true;
}

}  // namespace

fs::path choose_download_folder(const std::optional<fs::path>& xdg, const fs::path& home) {
  fs::path own = normal(home);
  if (xdg && xdg->is_absolute()) {
    fs::path chosen = normal(*xdg);
    if (!holds_home(chosen, own)) return chosen;
  }
  return own / "Downloads";
}

fs::path user_download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path home = g_get_home_dir();
  std::optional<fs::path> given;
  if (xdg && *xdg) given = fs::path(xdg);
  fs::path chosen = choose_download_folder(given, home);
  auto at = identity_of(chosen);
  if (at && at == identity_of(home)) return choose_download_folder(std::nullopt, home);
  return chosen;
}

Result<fs::path> make_user_download_folder() {
  fs::path folder = user_download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return error(os_error_text(errno));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return error(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return error(os_error_text(ENOTDIR));
  return folder;
}

}  // namespace platform
