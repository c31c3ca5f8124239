// The self-update: start the downloaded installer and end the shell so it can replace us.
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "transfer/commands.h"
#include "transfer/text.h"

namespace transfer {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kExitDelay = 900ms;

// The file's size, or "incomplete download" when it cannot be read. An unsafe folder answers its
// own text: it must not look like a download that merely needs to be fetched again.
tether::Result<std::uint64_t> downloaded_size(const fs::path& path) {
  auto folder = platform::PrivateDir::open(path.parent_path(), false);
  if (!folder) {
    if (folder.error().starts_with("unsafe download folder")) return std::move(folder).take_error();
    return tether::error("incomplete download");
  }
  auto size = folder->file_size(path.filename().string());
  if (!size) return tether::error("incomplete download");
  return *size;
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
  std::string name = ascii_lower(installer.filename().string());
  std::string path = installer.string();
  if (name.ends_with(".exe") || name.ends_with(".msi"))
    return {{"cmd", "/C", "start", "", path, "/S", "/UPDATE", "/R"}, true};
  if (name.ends_with(".appimage")) return {{path}, false};
  return {{"xdg-open", path}, false};
}

tether::Result<nlohmann::json> update_install(UpdateSlot& slot, const RequestExit& request_exit,
                                              const SignaturePolicy& policy) {
  auto copy = slot.locked([](Download& d) -> tether::Result<Download> {
    if (!d.path) return tether::error("no download in progress");
    return d;
  });
  if (!copy) return std::move(copy).take_error();
  const fs::path& path = *copy->path;

  auto size = downloaded_size(path);
  if (!size) return std::move(size).take_error();
  if (*size == 0 || *size != copy->received) return tether::error("incomplete download");
  if (copy->total != 0 && copy->total != copy->received) return tether::error("size mismatch");

  if (auto verified = verify_installer(path, policy); !verified) return std::move(verified).take_error();

  StartPlan plan = update_start_plan(path);
  platform::SpawnOptions options;
  options.no_window = plan.no_window;
  options.inherit_stdin = true;
  options.discard_output = true;
  auto started = platform::spawn_detached(plan.argv, options);
  if (!started) return tether::error("Failed to start installer: " + started.error());

  exit_after_delay(request_exit);
  return nlohmann::json(utf8_lossy(path.string()));
}

}  // namespace transfer
