// The credential entry of the shared record in the system's credential store: the Secret
// Service (gnome-keyring, KWallet, KeePassXC, …) through libsecret.
//
// The entry is the one item whose attributes `service` and `username` are the vault's two
// texts, found by those attributes alone whatever schema wrote it; its secret is the record's
// JSON text. Every call is bounded: a store that does not answer in time (a locked keyring that
// wants a prompt, a hung daemon) is a failure, never a hang. Locked items are never unlocked
// from here (that would show a prompt); they answer an error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/result.h"

namespace shared_signin {

inline constexpr std::string_view kVaultService = "ir.teliv.desktop.signin";
inline constexpr std::string_view kVaultUser = "shared";
// The longest secret any platform's store takes (Windows: 2,560 bytes of UTF-16), in UTF-16
// code units of the text; kept on every platform so that a record fits everywhere.
inline constexpr std::size_t kVaultTextLimit = 1280;
inline constexpr std::chrono::milliseconds kVaultCallLimit{5000};

class VaultEntry;

struct Vault {
  std::string service{kVaultService};
  std::string user{kVaultUser};
  // How long one call to the store may take before it counts as failed.
  std::chrono::milliseconds call_limit = kVaultCallLimit;

  // Reaches the credential store; the error text is the store's message.
  Result<VaultEntry> entry() const;
  // Sets the entry's secret to `text`, creating the entry or replacing its secret. A text of more
  // than 1,280 UTF-16 code units is refused before anything is written.
  Result<void> store(std::string_view text) const;
  // Deletes the entry; an entry that does not exist counts as deleted.
  Result<void> remove() const;
};

// The entry of a credential store that answered. Each call talks to the store on a connection of
// its own, so that nothing of the store's client outlives the call or ties it to a thread.
class VaultEntry {
 public:
  // The secret as text: none when there is no entry; an error for a store failure, a locked
  // entry or a secret that is not UTF-8 text.
  Result<std::optional<std::string>> read() const;
  Result<void> write(std::string_view text) const;
  Result<void> remove() const;

 private:
  friend struct Vault;
  explicit VaultEntry(const Vault& vault) : vault_(vault) {}
  Vault vault_;
};

// UTF-16 code units needed for the UTF-8 `text` (bytes that are not UTF-8 count one each).
std::size_t utf16_length(std::string_view text);

}  // namespace shared_signin
