#include "shell/engine_downloads.h"

#include "platform/file_identity.h"
#include "platform/user_downloads.h"
#include "transfer/codec.h"

namespace shell {

tether::EngineDownloads engine_download_rules() {
  tether::EngineDownloads rules;
  rules.folder = []() -> platform::Result<std::filesystem::path> {
    auto folder = platform::make_user_download_folder();
    if (!folder) return folder;
    if (auto identity = platform::identity_of(*folder))
      platform::shell_downloads().remember_folder(*identity);
    return folder;
  };
  rules.file_name = [](std::string_view suggested) { return transfer::download_file_name(suggested); };
  rules.staging_prefix = ".teliv-download-";
  rules.on_disk = [](const tether::DiskEntry& entry) {
    if (entry.kind == tether::DiskEntry::Kind::kStagingFolder)
      platform::shell_downloads().remember_folder(entry.identity);
    else
      platform::shell_downloads().remember_file(entry.identity);
  };
  return rules;
}

}  // namespace shell
