#include <system_error>

#include "dovrel/dovrel.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "transfer/text.h"

namespace dovrel {

namespace fs = std::filesystem;

namespace {

struct Taken {
  fs::path path;
  std::uint64_t total;
  std::uint64_t received;
};

// The file's folder, checked again: a folder that turned unsafe is neither read nor cleaned.
tether::Result<platform::PrivateDir> folder_of(const fs::path& path) {
  return platform::PrivateDir::open(path.parent_path(), false);
}

bool complete(const platform::PrivateDir& folder, const Taken& download) {
  auto size = folder.file_size(download.path.filename().string());
  return size && *size != 0 && *size == download.received &&
         (download.total == 0 || download.received == download.total);
}

}  // namespace

std::vector<std::string> install_command(const std::string& installer) {
  std::vector<std::string> argv{"cmd", "/C", "start", "", "/wait"};
  if (transfer::ascii_lower(installer).ends_with(".msi")) {
    argv.insert(argv.end(), {"msiexec", "/i", installer, "/qn"});
  } else {
    argv.insert(argv.end(), {installer, "/S"});
  }
  return argv;
}

tether::Result<nlohmann::json> dovrel_install(transfer::DovrelSlot& slot,
                                              const std::optional<std::string>& /*kind*/,
                                              const transfer::SignaturePolicy& policy) {
  auto taken = slot.locked([](transfer::Download& d) -> tether::Result<Taken> {
    auto path = std::exchange(d.path, std::nullopt);
    if (!path) return tether::error("no download in progress");
    return Taken{std::move(*path), d.total, d.received};
  });
  if (!taken) return std::move(taken).take_error();

  auto folder = folder_of(taken->path);
  if (!folder) {
    if (folder.error().starts_with("unsafe download folder")) return std::move(folder).take_error();
    return tether::error("incomplete download");
  }
  std::string name = taken->path.filename().string();
  if (!complete(*folder, *taken)) {
    folder->remove(name);
    return tether::error("incomplete download");
  }
  if (auto verified = transfer::verify_installer(taken->path, policy); !verified) {
    folder->remove(name);
    return std::move(verified).take_error();
  }

  platform::SpawnOptions options;
  options.no_window = true;
  auto ran = platform::run(install_command(taken->path.string()), options);
  if (!ran) return std::move(ran).take_error();
  folder->remove(name);
  return nlohmann::json{{"exit", static_cast<std::int32_t>(ran->exit_code)}};
}

}  // namespace dovrel
