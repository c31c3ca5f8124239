#include "transfer/download_commands.h"

#include <memory>

namespace transfer {

void register_download_slots(tether::App& app) {
  // A slot that already has a value keeps it.
  (void)app.manage(std::make_shared<UpdateSlot>());
  (void)app.manage(std::make_shared<DovrelSlot>());
}

}  // namespace transfer
