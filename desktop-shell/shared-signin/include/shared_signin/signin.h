// The context of one sign-in operation and the operations built on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shared_signin/client.h"
#include "shared_signin/errors.h"
#include "shared_signin/folder.h"
#include "shared_signin/record.h"
#include "shared_signin/result.h"
#include "shared_signin/vault.h"

namespace shared_signin {

// Built fresh by each caller for the one operation it performs and dropped afterwards; never
// kept between operations or shared between threads.
struct SharedSignin {
  Vault vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout = kLockTimeout;
  HttpClient client;

  // Vault{}, signin_dir(), 3 s, http_client().
  static SharedSignin make();
  // The same with the sign-in folder the caller computed.
  static SharedSignin make(std::filesystem::path dir);
};

// The stored record when it is valid; none when there is no entry or its text is not a valid
// record; the store's error text when the store fails. Uses only the vault.
Result<std::optional<SharedRecord>> load_record(const SharedSignin& context);

// DeviceLock::acquire in the context's folder with its time-out; none and an error alike are
// Busy.
Result<DeviceLock, SigninError> lock_device(const SharedSignin& context);

// Ends the shared session for every app: under the device lock, reads the record, sends the
// logout call when there is one (its outcome ignored), deletes the entry, and advances the
// signed-out mark to max(now_ms(), mark + 1). True when a valid record existed. Busy or NoVault.
Result<bool, SigninError> sign_out_everywhere(SharedSignin& context);

}  // namespace shared_signin
