#include "signin/signed_out_check.h"

#include <thread>

#include "shared_signin/folder.h"
#include "shared_signin/switch.h"
#include "signin/last_signed_out.h"
#include "weburl/url.h"

namespace signin {

bool check_signed_out_elsewhere(const WatchedView& view, const std::string& start_address,
                                const std::filesystem::path& dir) {
  const std::int64_t mark = shared_signin::read_signed_out_at(dir);
  if (take_newer_mark(mark)) {
    shared_signin::signin_log(kSignedOutElsewhereMessage);
    view.clear_data();
    if (const auto address = weburl::parse(start_address)) return view.navigate(address->href);
  }
  return view.answers();
}

void check_every(std::chrono::nanoseconds period, const std::function<bool()>& check) {
  do {
    std::this_thread::sleep_for(period);
  } while (check());
}

}  // namespace signin
