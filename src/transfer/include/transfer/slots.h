// The two download slots: managed state of the application, each a lock around at most one
// download in progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/result.h"

namespace transfer {

struct Download {
  std::optional<std::filesystem::path> path;  // none: no download in progress
  std::uint64_t total = 0;                    // expected size; 0 when not given
  std::uint64_t received = 0;                 // bytes written to the file so far
};

class DownloadSlot {
 public:
  // Runs `fn(Download&)` under the slot's lock and answers what it answers; `fn` returns a
  // platform::Result. A poisoned slot answers "state poisoned" without running `fn`. An
  // exception that leaves `fn` poisons the slot for good (its content may be half changed)
  // and is passed on.
  template <class F>
  auto locked(F&& fn) -> std::invoke_result_t<F, Download&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return platform::error("state poisoned");
    try {
      return std::forward<F>(fn)(download_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 protected:
  DownloadSlot() = default;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  Download download_;
};

// Distinct types with the same content: managed state is looked up by type.
class UpdateSlot : public DownloadSlot {};
class DovrelSlot : public DownloadSlot {};

}  // namespace transfer
