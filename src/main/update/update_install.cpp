// The self-update: start the downloaded installer and end the shell so it can replace us.
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/text.h"
#include "transfer/taken.h"
#include "update/update.h"

namespace update {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kExitDelay = 900ms;

platform::Result<void> check_complete(const transfer::TakenDownload& taken) {
  switch (taken.completeness()) {
    case transfer::Completeness::kComplete: return {};
    case transfer::Completeness::kIncomplete: return platform::error("incomplete download");
    case transfer::Completeness::kSizeMismatch: return platform::error("size mismatch");
  }
  return {};
}

platform::Result<void> start(const fs::path& installer) {
  platform::SpawnOptions options;
  options.no_window = true;
  options.discard_output = true;
  auto started = platform::spawn_detached(update_start_command(installer), options);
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

std::vector<std::string> update_start_command(const fs::path& installer) {
  return {"cmd", "/C", "start", "", installer.string(), "/S", "/UPDATE", "/R"};
}

platform::Result<nlohmann::json> update_install(transfer::UpdateSlot& slot,
                                                const RequestExit& request_exit,
                                                const transfer::SignaturePolicy& policy) {
  // The slot keeps its content. What is checked, verified and started is the taken file; it
  // stays where it is once started, and goes back to the slot's path when it is refused or
  // cannot start, so that a later install runs the same checks on the same file.
  auto taken = transfer::take_download(slot, transfer::TakeMode::kKeepSlot);
  if (!taken) return std::move(taken).take_error();

  platform::Result<void> ready = check_complete(*taken);
  if (ready) ready = transfer::verify_installer(taken->file(), policy);
  if (ready) ready = start(taken->file());
  if (!ready) {
    taken->put_back();
    return std::move(ready).take_error();
  }

  exit_after_delay(request_exit);
  return nlohmann::json(platform::utf8_lossy(taken->file().string()));
}

}  // namespace update
