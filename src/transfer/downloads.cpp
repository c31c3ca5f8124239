// Begin, chunk and cancel of both download slots.
#include <cmath>

#include "platform/file_identity.h"
#include "platform/temp_dir.h"
#include "transfer/codec.h"
#include "transfer/downloads.h"
#include "platform/text.h"

namespace transfer {

namespace fs = std::filesystem;

namespace {

platform::Result<nlohmann::json> begin(DownloadSlot& slot, std::string_view folder_name,
                                       const std::string& filename, std::optional<std::uint64_t> total) {
  auto name = check_installer_name(filename);
  if (!name) return std::move(name).take_error();
  auto folder = platform::PrivateDir::open_or_fallback(download_folder(folder_name));
  if (!folder) return std::move(folder).take_error();
  // Launch refuses whatever lies in this folder or is this file, under any name it gets later.
  if (auto identity = folder->identity()) platform::shell_downloads().remember_folder(*identity);
  auto created = folder->create_file(*name);
  if (!created) return std::move(created).take_error();
  platform::shell_downloads().remember_file(*created);

  fs::path path = folder->path() / *name;
  auto stored = slot.locked([&](Download& d) -> platform::Result<void> {
    d = Download{path, total.value_or(0), 0};
    return {};
  });
  if (!stored) return std::move(stored).take_error();
  return nlohmann::json(platform::utf8_lossy(path.string()));
}

// The chunk's bytes; a text is decoded into `storage`.
platform::Result<std::span<const std::uint8_t>> chunk_bytes(const ChunkData& data,
                                                           std::vector<std::uint8_t>& storage) {
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&data)) return *bytes;
  auto decoded = decode_base64(std::get<std::string_view>(data));
  if (!decoded) return std::move(decoded).take_error();
  storage = std::move(*decoded);
  return std::span<const std::uint8_t>(storage);
}

struct Progress {
  std::uint64_t received;
  std::uint64_t total;
};

// Appends `bytes` to the slot's file; answers the counts after the write.
platform::Result<Progress> append(DownloadSlot& slot, std::span<const std::uint8_t> bytes) {
  return slot.locked([&](Download& d) -> platform::Result<Progress> {
    if (!d.path) return platform::error("no download in progress");
    auto folder = platform::PrivateDir::open(d.path->parent_path(), false);
    if (!folder) return std::move(folder).take_error();
    auto file = folder->open_append(d.path->filename().string());
    if (!file) return std::move(file).take_error();
    if (auto w = platform::write_all(file->get(), bytes.data(), bytes.size()); !w)
      return std::move(w).take_error();
    if (auto c = file->close(); !c) return std::move(c).take_error();
    d.received += bytes.size();
    return Progress{d.received, d.total};
  });
}

// Both chunk commands: decodes, appends under the slot's lock and answers the bytes received;
// with `emit`, the progress goes to the pages after the lock is released.
platform::Result<nlohmann::json> chunk(DownloadSlot& slot, const ChunkData& data, const Emit& emit) {
  std::vector<std::uint8_t> storage;
  auto bytes = chunk_bytes(data, storage);
  if (!bytes) return std::move(bytes).take_error();
  auto progress = append(slot, *bytes);
  if (!progress) return std::move(progress).take_error();
  if (emit) {
    try {
      emit(kUpdateProgressEvent, update_progress(progress->received, progress->total));
    } catch (...) {
      // A page that cannot be told does not fail the write.
    }
  }
  return nlohmann::json(progress->received);
}

}  // namespace

fs::path download_folder(std::string_view name) { return platform::temp_dir() / std::string(name); }

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total) {
  nlohmann::ordered_json payload;
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = progress_percent(received, total);
  return payload;
}

platform::Result<nlohmann::json> update_begin(UpdateSlot& slot, const std::string& filename,
                                              std::optional<std::uint64_t> total) {
  return begin(slot, kUpdateFolder, filename, total);
}

platform::Result<nlohmann::json> dovrel_begin(DovrelSlot& slot, const std::string& filename,
                                              std::optional<std::uint64_t> total) {
  return begin(slot, kDovrelFolder, filename, total);
}

platform::Result<nlohmann::json> update_chunk(UpdateSlot& slot, ChunkData data, const Emit& emit) {
  return chunk(slot, data, emit);
}

platform::Result<nlohmann::json> dovrel_chunk(DovrelSlot& slot, ChunkData data) { return chunk(slot, data, {}); }

platform::Result<nlohmann::json> dovrel_cancel(DovrelSlot& slot) {
  auto cancelled = slot.locked([](Download& d) -> platform::Result<void> {
    if (auto path = std::exchange(d.path, std::nullopt)) {
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
    d.total = 0;
    d.received = 0;
    return {};
  });
  if (!cancelled) return std::move(cancelled).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace transfer
