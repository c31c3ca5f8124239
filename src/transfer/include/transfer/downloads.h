// Bodies of the download commands: begin, chunk and cancel for both slots. Each answers the
// JSON result of its command or the error text the page sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "transfer/slots.h"

namespace transfer {

// A chunk as it reached the command: base64 text, or the bytes that text stands for.
using ChunkData = std::variant<std::string_view, std::span<const std::uint8_t>>;

// Sends an event to every window. The payload keeps its keys in the order they were added.
using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view kUpdateProgressEvent = "teliv://update-progress";
inline constexpr std::string_view kDovrelFolder = "teliv-dovrel";
inline constexpr std::string_view kUpdateFolder = "teliv-update";

// The temporary folder joined with `name`. Downloads go there, or, when another user holds that
// name, into a fresh folder of this process beside it.
std::filesystem::path download_folder(std::string_view name);

// received / total * 100 rounded half away from zero and capped at 100; -1 without a total.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);
// The teliv://update-progress payload: {"received", "total", "percent"} in that order.
nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total);

// teliv_update_begin / teliv_dovrel_begin: the new download file's full path.
platform::Result<nlohmann::json> update_begin(UpdateSlot& slot, const std::string& filename,
                                              std::optional<std::uint64_t> total);
platform::Result<nlohmann::json> dovrel_begin(DovrelSlot& slot, const std::string& filename,
                                              std::optional<std::uint64_t> total);

// teliv_update_chunk / teliv_dovrel_chunk: the bytes received so far. The update chunk emits
// teliv://update-progress after a successful write (with an `emit`).
platform::Result<nlohmann::json> update_chunk(UpdateSlot& slot, ChunkData data, const Emit& emit);
platform::Result<nlohmann::json> dovrel_chunk(DovrelSlot& slot, ChunkData data);

// teliv_dovrel_cancel: deletes the partial download and empties the slot; null.
platform::Result<nlohmann::json> dovrel_cancel(DovrelSlot& slot);

}  // namespace transfer
