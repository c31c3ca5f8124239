#include "dovrel/dovrel.h"
#include "platform/process.h"
#include "platform/text.h"
#include "transfer/taken.h"

namespace dovrel {

namespace fs = std::filesystem;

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
                                                const transfer::SignaturePolicy& policy) {
  // The slot holds no path from here on; the file is deleted after the run and whenever it is
  // refused.
  auto taken = transfer::take_download(slot, transfer::TakeMode::kEmptySlot);
  if (!taken) return std::move(taken).take_error();
  if (taken->completeness() != transfer::Completeness::kComplete) {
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
