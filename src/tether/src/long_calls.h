// What the long calls of one web view hold at once, announced and waiting for their bodies or
// running, and the bounds on it: a page that announces call after call and never sends their
// bodies, or starts more than it lets finish, cannot fill the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tether/result.h"

namespace tether {

inline constexpr std::size_t kMaxLongCalls = 64;
// Counted as the announced code units of the long strings plus the sizes of their calls' JSON.
inline constexpr std::uint64_t kMaxLongCallBytes = std::uint64_t(256) << 20;

class LongCallShare;

class LongCallLedger : public std::enable_shared_from_this<LongCallLedger> {
 public:
  // A share of `bytes` for one more long call, or the refusal that names the bound it passes.
  Result<LongCallShare> take(std::uint64_t bytes);
  std::size_t calls() const;
  std::uint64_t bytes() const;

 private:
  friend class LongCallShare;
  void give_back(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::uint64_t bytes_ = 0;
};

// One long call's part of its web view's ledger, given back once: by release() when the call's
// answer is delivered, or when the share goes (the call was forgotten or refused). Any thread.
class LongCallShare {
 public:
  LongCallShare() = default;
  LongCallShare(LongCallShare&& other) noexcept { *this = std::move(other); }
  LongCallShare& operator=(LongCallShare&& other) noexcept;
  LongCallShare(const LongCallShare&) = delete;
  LongCallShare& operator=(const LongCallShare&) = delete;
  ~LongCallShare() { release(); }

  void release();

 private:
  friend class LongCallLedger;
  LongCallShare(std::shared_ptr<LongCallLedger> ledger, std::uint64_t bytes)
      : ledger_(std::move(ledger)), bytes_(bytes) {}

  std::shared_ptr<LongCallLedger> ledger_;
  std::uint64_t bytes_ = 0;
};

}  // namespace tether
