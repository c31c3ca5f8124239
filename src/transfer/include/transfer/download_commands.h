// What every download slot's commands share: the registered slots and the begin and chunk
// commands' arguments.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "commands/args.h"
#include "commands/fatal.h"
#include "tether/app.h"
#include "transfer/downloads.h"

namespace transfer {

// Registers the two empty download slots as managed state.
void register_download_slots(tether::App& app);

// Every window can call, and both slots are registered before the first window exists. A task
// that outlives its call holds on to the slot.
template <class Slot>
std::shared_ptr<Slot> shared_slot_of(tether::App& app) {
  auto slot = app.state<Slot>();
  if (!slot) commands::fatal("download slot is not registered");
  return slot;
}

template <class Slot>
Slot& slot_of(tether::App& app) {
  return *shared_slot_of<Slot>(app);
}

// Both slots' begin commands: `slot` first, then `filename` and `total`.
template <class Slot, class Begin>
platform::Result<tether::Json> begin_download(tether::App& app, tether::Request& request,
                                              std::string_view command, Begin begin) {
  auto& slot = slot_of<Slot>(app);
  commands::Args args(command, request.payload);
  auto filename = args.string("filename");
  if (!filename) return std::move(filename).take_error();
  auto total = args.optional_count("total");
  if (!total) return std::move(total).take_error();
  return begin(slot, *filename, *total);
}

// Both slots' chunk commands: `slot` first, then `data`.
template <class Slot, class Chunk>
platform::Result<tether::Json> chunk_download(tether::App& app, tether::Request& request,
                                              std::string_view command, Chunk chunk) {
  auto& slot = slot_of<Slot>(app);
  auto data = commands::Args(command, request.payload).base64("data");
  if (!data) return std::move(data).take_error();
  return chunk(slot, *data);
}

}  // namespace transfer
