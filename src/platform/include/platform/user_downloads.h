// The user's download folder, where the files the web engine downloads are saved.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace platform {

// The download folder for the XDG one (none when unset) and the home folder: the XDG folder,
// unless it is unset, not absolute, or the home folder itself or a folder above it (whose
// contents would all count as downloads); then `home`/Downloads.
std::filesystem::path choose_download_folder(const std::optional<std::filesystem::path>& xdg,
                                             const std::filesystem::path& home);

// choose_download_folder for this user, from GLib's XDG user folders and HOME; a folder that is
// the home folder under another name counts as the home folder. Not made when missing.
std::filesystem::path user_download_folder();

// user_download_folder(), made when missing (mode 0700, and so are missing parents); the file
// system's error text when that fails or something other than a folder stands there.
Result<std::filesystem::path> make_user_download_folder();

}  // namespace platform
