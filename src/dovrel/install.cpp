#include <system_error>

#include "dovrel/dovrel.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace dovrel {

namespace fs = std::filesystem;

namespace {

// A download taken out of the slot and out of the page's reach: the file now lives alone in a
// private folder inside the download folder, where no later begin, chunk or cancel of the slot
// (which reach files by name in the download folder) can change or delete it.
struct Taken {
  platform::PrivateDir downloads;
  platform::PrivateDir own;
  std::string name;
  std::uint64_t total;
  std::uint64_t received;

  fs::path file() const { return own.path() / name; }
  // Deletes the file and its private folder; failures are ignored.
  void discard() const {
    own.remove(name);
    downloads.remove_folder(own.path().filename().string());
  }
};

// The slot's path is taken (the slot holds none from here on, whatever follows) and its file
// moved, both under the slot's lock, so no chunk is half written when it moves. A folder that
// turned unsafe is neither read nor cleaned.
platform::Result<Taken> take_download(transfer::DovrelSlot& slot) {
  return slot.locked([](transfer::Download& d) -> platform::Result<Taken> {
    auto path = std::exchange(d.path, std::nullopt);
    if (!path) return platform::error("no download in progress");
    auto downloads = platform::PrivateDir::open(path->parent_path(), false);
    if (!downloads) {
      if (downloads.failure().unsafe()) return std::move(downloads).take_error();
      return platform::error("incomplete download");
    }
    std::string name = path->filename().string();
    auto own = downloads->take_file(name);
    if (!own) {
      downloads->remove(name);
      return platform::error("incomplete download");
    }
    return Taken{std::move(*downloads), std::move(*own), name, d.total, d.received};
  });
}

bool complete(const Taken& download) {
  auto size = download.own.file_size(download.name);
  return size && *size != 0 && *size == download.received &&
         (download.total == 0 || download.received == download.total);
}

}  // namespace

std::vector<std::string> install_command(const std::string& installer) {
  std::vector<std::string> argv{"cmd", "/C", "start", "", "/wait"};
  if (platform::ascii_lower(installer).ends_with(".msi")) {
    argv.insert(argv.end(), {"msiexec", "/i", installer, "/qn"});
  } else {
    argv.insert(argv.end(), {installer, "/S"});
  }
  return argv;
}

platform::Result<nlohmann::json> dovrel_install(transfer::DovrelSlot& slot,
                                                const std::optional<std::string>& /*kind*/,
                                                const transfer::SignaturePolicy& policy) {
  auto taken = take_download(slot);
  if (!taken) return std::move(taken).take_error();
  if (!complete(*taken)) {
    taken->discard();
    return platform::error("incomplete download");
  }
  fs::path file = taken->file();
  if (auto verified = transfer::verify_installer(file, policy); !verified) {
    taken->discard();
    return std::move(verified).take_error();
  }

  platform::SpawnOptions options;
  options.no_window = true;
  // The installer writes to our own output streams: nothing of it is held here, however much
  // it writes. The file stays in its private folder when the command interpreter cannot start.
  auto exit_code = platform::run_inheriting_output(install_command(file.string()), options);
  if (!exit_code) return std::move(exit_code).take_error();
  taken->discard();
  return nlohmann::json{{"exit", static_cast<std::int32_t>(*exit_code)}};
}

}  // namespace dovrel
