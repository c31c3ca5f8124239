#include "signin/signed_out_check.h"

#include <thread>

#include "shared_signin/folder.h"
#include "shared_signin/switch.h"
#include "signin/last_signed_out.h"
#include "weburl/url.h"

namespace signin {

void check_signed_out_elsewhere(WatchedView view, const std::string& start_address,
                                const std::filesystem::path& dir, std::function<void(bool)> done) {
  const std::int64_t mark = shared_signin::read_signed_out_at(dir);
  if (!take_newer_mark(mark)) {
    done(view.answers());
    return;
  }
  shared_signin::signin_log(kSignedOutElsewhereMessage);
  const auto clear = view.clear_data;
  clear([view = std::move(view), start_address, done = std::move(done)] {
    if (const auto address = weburl::parse(start_address))
      done(view.navigate(address->href));
    else
      done(view.answers());
  });
}

void check_every(std::chrono::nanoseconds period, const std::function<bool()>& check) {
  do {
    std::this_thread::sleep_for(period);
  } while (check());
}

}  // namespace signin
