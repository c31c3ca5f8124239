#include "signin/last_signed_out.h"

namespace signin {

std::atomic<std::int64_t> last_signed_out_at{0};

bool take_newer_mark(std::int64_t mark) {
  std::int64_t seen = last_signed_out_at.load();
  while (mark > seen) {
    if (last_signed_out_at.compare_exchange_weak(seen, mark)) return true;
  }
  return false;
}

}  // namespace signin
