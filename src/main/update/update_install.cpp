// The self-update: start the downloaded installer and end the shell so it can replace us.
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "update/update.h"
#include "platform/text.h"

namespace update {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kExitDelay = 900ms;

// The slot's download moved out of the page's reach for the checks and the start: alone in a
// private folder inside the download folder, where no begin or chunk of the slot (which reach
// files by name in the download folder) can change it.
struct Moved {
  platform::PrivateDir downloads;
  platform::PrivateDir own;
  std::string name;
  transfer::Download copy;

  fs::path file() const { return own.path() / name; }
};

platform::Result<Moved> move_out(const transfer::Download& d) {
  const fs::path& path = *d.path;
  auto downloads = platform::PrivateDir::open(path.parent_path(), false);
  if (!downloads) {
    // An unsafe folder answers its own text: it must not look like a download that merely needs
    // to be fetched again.
    if (downloads.failure().unsafe()) return std::move(downloads).take_error();
    return platform::error("incomplete download");
  }
  std::string name = path.filename().string();
  auto own = downloads->take_file(name);
  if (!own) return platform::error("incomplete download");
  return Moved{std::move(*downloads), std::move(*own), name, d};
}

// The slot's content is copied and its file moved out under the slot's lock, so no chunk is half
// written when it moves. The slot keeps its content.
platform::Result<Moved> take_for_install(transfer::UpdateSlot& slot) {
  return slot.locked([](transfer::Download& d) -> platform::Result<Moved> {
    if (!d.path) return platform::error("no download in progress");
    return move_out(d);
  });
}

// A refused or unstarted installer goes back to the slot's path, so that a later install runs
// the same checks on the same file; when a new download of that name was begun meanwhile, the
// new one stays and the old file is deleted.
void put_back(transfer::UpdateSlot& slot, Moved& moved) {
  (void)slot.locked([&](transfer::Download&) -> platform::Result<void> {
    if (!moved.own.move_file(moved.name, moved.downloads, false)) moved.own.remove(moved.name);
    moved.downloads.remove_folder(moved.own.path().filename().string());
    return {};
  });
}

platform::Result<void> check_complete(const Moved& moved) {
  auto size = moved.own.file_size(moved.name);
  if (!size || *size == 0 || *size != moved.copy.received) return platform::error("incomplete download");
  if (moved.copy.total != 0 && moved.copy.total != moved.copy.received) return platform::error("size mismatch");
  return {};
}

platform::Result<void> start(const fs::path& installer) {
  StartPlan plan = update_start_plan(installer);
  platform::SpawnOptions options;
  options.no_window = plan.no_window;
  options.inherit_stdin = true;
  options.discard_output = true;
  auto started = platform::spawn_detached(plan.argv, options);
  if (!started) return platform::error("Failed to start installer: " + started.error());
  return {};
}

void exit_after_delay(const RequestExit& request_exit) {
  try {
    std::thread([request_exit] {
      std::this_thread::sleep_for(kExitDelay);
      request_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // The installer is already running and waits for us to go: ask for the exit at once.
    request_exit(0);
  }
}

}  // namespace

StartPlan update_start_plan(const fs::path& installer) {
  std::string name = platform::ascii_lower(installer.filename().string());
  std::string path = installer.string();
  if (name.ends_with(".exe") || name.ends_with(".msi"))
    return {{"cmd", "/C", "start", "", path, "/S", "/UPDATE", "/R"}, true};
  if (name.ends_with(".appimage")) return {{path}, false};
  return {{"xdg-open", path}, false};
}

platform::Result<nlohmann::json> update_install(transfer::UpdateSlot& slot,
                                                const RequestExit& request_exit,
                                                const transfer::SignaturePolicy& policy) {
  auto moved = take_for_install(slot);
  if (!moved) return std::move(moved).take_error();

  // What is checked, verified and started is the moved file; it stays where it is once started.
  platform::Result<void> ready = check_complete(*moved);
  if (ready) ready = transfer::verify_installer(moved->file(), policy);
  if (ready) ready = start(moved->file());
  if (!ready) {
    put_back(slot, *moved);
    return std::move(ready).take_error();
  }

  exit_after_delay(request_exit);
  return nlohmann::json(platform::utf8_lossy(moved->file().string()));
}

}  // namespace update
