#include "transfer/download_commands.h"

#include <memory>

namespace shell {

void register_download_slots(tether::App& app) {
  // A slot that already has a value keeps it.
  (void)app.manage(std::make_shared<transfer::UpdateSlot>());
  (void)app.manage(std::make_shared<transfer::DovrelSlot>());
}

}  // namespace shell
