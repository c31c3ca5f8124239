/*
 * Keeps count of a web view's long calls and their bytes under one mutex. `take` books a call and
 * hands out a share, and the share books it out again when released, overwritten or destroyed.
 */
#include "long_calls.h"

#include <string>

namespace tether {

Result<LongCallShare> LongCallLedger::take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (calls_ >= kMaxLongCalls)
    return error("long call refused: " + std::to_string(kMaxLongCalls) +
                 " long calls are already in flight in this page");
  // Subtracting cannot wrap, as `bytes_` never exceeds the bound, whereas adding a huge `bytes`
  // could. With 200 MiB held, 56 more pass and 57 are refused.
  if (bytes > kMaxLongCallBytes - bytes_)
    return error("long call refused: more than " + std::to_string(kMaxLongCallBytes >> 20) +
                 " MiB of long arguments would be in flight in this page");
  ++calls_;
  bytes_ += bytes;
  return LongCallShare(shared_from_this(), bytes);
}

std::size_t LongCallLedger::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::uint64_t LongCallLedger::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void LongCallLedger::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  --calls_;
  bytes_ -= bytes;
}

LongCallShare& LongCallShare::operator=(LongCallShare&& other) noexcept {
  if (this != &other) {
    release();
    ledger_ = std::move(other.ledger_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void LongCallShare::release() {
  // Moving the pointer out empties it, so a second release gives nothing back.
  if (auto ledger = std::move(ledger_)) ledger->give_back(bytes_);
  bytes_ = 0;
}

}  // namespace tether
