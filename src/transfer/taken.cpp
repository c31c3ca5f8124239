#include "transfer/taken.h"

#include <utility>

namespace transfer {

namespace fs = std::filesystem;

platform::Result<TakenDownload> take_download(DownloadSlot& slot, TakeMode mode) {
  return slot.locked([&](Download& d) -> platform::Result<TakenDownload> {
    std::optional<fs::path> path = mode == TakeMode::kEmptySlot ? std::exchange(d.path, std::nullopt) : d.path;
    if (!path) return platform::error("no download in progress");
    auto downloads = platform::PrivateDir::open(path->parent_path(), false);
    if (!downloads) {
      // An unsafe folder must not look like a download that merely needs to be fetched again.
      if (downloads.failure().unsafe()) return std::move(downloads).take_error();
      return platform::error("incomplete download");
    }
    std::string name = path->filename().string();
    auto own = downloads->take_file(name);
    if (!own) {
      if (mode == TakeMode::kEmptySlot) downloads->remove(name);
      return platform::error("incomplete download");
    }
    return TakenDownload(slot, std::move(*downloads), std::move(*own), name, d.total, d.received);
  });
}

Completeness TakenDownload::completeness() const {
  auto size = own_.file_size(name_);
  if (!size || *size == 0 || *size != received_) return Completeness::kIncomplete;
  if (total_ != 0 && total_ != received_) return Completeness::kSizeMismatch;
  return Completeness::kComplete;
}

void TakenDownload::discard() const {
  own_.remove(name_);
  downloads_.remove_folder(own_.path().filename().string());
}

void TakenDownload::put_back() const {
  (void)slot_->locked([&](Download&) -> platform::Result<void> {
    if (!own_.move_file(name_, downloads_, false)) own_.remove(name_);
    downloads_.remove_folder(own_.path().filename().string());
    return {};
  });
}

}  // namespace transfer
