/*
 * Keeps one text for each pair of service and user in the desktop's credential store through
 * libsecret, and reads, replaces or deletes it. Vault's store and remove first probe that the
 * store answers, then hand over to a VaultEntry, whose operation opens a connection of its own,
 * searches by the two attributes and works on the items found. Store work runs through bounded,
 * under the vault's call_limit and with a cancellable. Several items may match one pair: reading
 * and writing pick the newest unlocked one, while deleting refuses to start if one is locked.
 */
#include "shared_signin/vault.h"

#include <libsecret/secret.h>

#include <vector>

#include "../local/bounded.h"
#include "shared_signin/text.h"

namespace shared_signin {
namespace {

constexpr const char* kItemLabel = "Teliv shared sign-in";

// The two attributes that name the entry; the schema's own name plays no part in finding it.
const SecretSchema* entry_schema() {
  // Static, so the pointer handed out stays good after the return. The entry with a null name ends
  // the attribute list.
  static const SecretSchema schema = {
      "ir.teliv.desktop.signin",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// Takes ownership of `error` and frees it, so callers must not touch it afterwards. The message is
// copied first because it belongs to the error. `fallback` covers calls that fail without setting
// an error.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

const std::string kTimedOut = "the credential store did not answer in time";
const std::string kLocked = "the credential entry is locked";

// The items named by the entry's attributes, whatever schema wrote them, as owned references.
class ItemList {
 public:
  ItemList() = default;
  explicit ItemList(GList* items) : items_(items) {}
  // The source gives up its list, so the references are released once only.
  ItemList(ItemList&& o) noexcept : items_(o.items_) { o.items_ = nullptr; }
  ~ItemList() { g_list_free_full(items_, g_object_unref); }
  ItemList(const ItemList&) = delete;

  // The pointers are borrowed from the list and must not outlive this object.
  std::vector<SecretItem*> all() const {
    std::vector<SecretItem*> out;
    for (GList* l = items_; l != nullptr; l = l->next) out.push_back(SECRET_ITEM(l->data));
    return out;
  }
  // The entry itself: the most recently changed unlocked item.
  SecretItem* newest_unlocked() const {
    // Stays null when the list is empty or holds only locked items. With items changed at 100
    // (unlocked), 300 (locked) and 200 (unlocked), the one from 200 wins; on a tie the earlier in
    // the list stays.
    SecretItem* best = nullptr;
    for (SecretItem* item : all()) {
      if (secret_item_get_locked(item)) continue;
      if (!best || secret_item_get_modified(item) > secret_item_get_modified(best)) best = item;
    }
    return best;
  }
  bool any_locked() const {
    for (SecretItem* item : all()) {
      if (secret_item_get_locked(item)) return true;
    }
    return false;
  }
  bool empty() const { return items_ == nullptr; }

 private:
  GList* items_ = nullptr;
};

Result<ItemList> find_items(SecretService* service, const std::string& service_name,
                            const std::string& user, GCancellable* cancellable) {
  // The table has no destroy functions, so it only borrows the strings. Both must stay alive until
  // the table is dropped after the search.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for every match instead of the first. No flag asks for unlocking or for
  // the secrets, so locked items can be in the list and read_secret has to load the secret itself.
  GList* items = secret_service_search_sync(service, entry_schema(), attributes,
                                            SECRET_SEARCH_ALL, cancellable, &error);
  g_hash_table_unref(attributes);
  // The error decides, not the list: a null list without an error just means that nothing matched.
  if (error) return fail(take_message(error, "search failed"));
  return ItemList(items);
}

Result<std::optional<std::string>> read_secret(SecretItem* item, GCancellable* cancellable) {
  GError* error = nullptr;
  if (!secret_item_load_secret_sync(item, cancellable, &error)) {
    return fail(take_message(error, "the credential secret could not be read"));
  }
  // Null here means that the item is locked or its secret is not loaded, even though the load
  // reported no error.
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return fail(kLocked);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copies the bytes before the value that owns them is released. The explicit length keeps zero
  // bytes inside the text.
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!is_valid_utf8(text)) return fail(std::string("the credential secret is not UTF-8 text"));
  return std::optional<std::string>(std::move(text));
}

Result<void> create_item(SecretService* service, const std::string& service_name,
                         const std::string& user, const std::string& text,
                         GCancellable* cancellable) {
  GError* error = nullptr;
  // A null collection can come without an error when no default keyring is set; the fallback text
  // below is for that case.
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  if (!collection) {
    return fail(take_message(error, "the credential store has no default keyring"));
  }
  // A locked keyring is reported to the caller; no unlocking is tried here.
  if (secret_collection_get_locked(collection)) {
    g_object_unref(collection);
    return fail(std::string("the default keyring is locked"));
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  // With REPLACE, an item with the same attributes that appeared since the search is overwritten,
  // not doubled.
  SecretItem* item = secret_item_create_sync(collection, entry_schema(), attributes, kItemLabel,
                                             value, SECRET_ITEM_CREATE_REPLACE, cancellable, &error);
  // Everything is released before the result is looked at, so the failure path needs no cleanup of
  // its own.
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(collection);
  if (!item) return fail(take_message(error, "the credential entry could not be created"));
  // Drops only the local reference; the stored entry stays.
  g_object_unref(item);
  return {};
}

// Creates the entry if nothing matches, otherwise changes the newest unlocked item in place. If
// matches exist but all are locked, it fails and does not add a second entry beside them.
Result<void> write_secret(SecretService* service, const std::string& service_name,
                          const std::string& user, const std::string& text,
                          GCancellable* cancellable) {
  auto found = find_items(service, service_name, user, cancellable);
  if (!found) return fail(found.error());
  if (found->empty()) return create_item(service, service_name, user, text, cancellable);
  SecretItem* entry = found->newest_unlocked();
  if (!entry) return fail(kLocked);
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  // The new secret goes in before any copy is deleted, so a failed write leaves the other items as
  // they were.
  const bool stored = secret_item_set_secret_sync(entry, value, cancellable, &error);
  secret_value_unref(value);
  if (!stored) return fail(take_message(error, "the credential secret could not be written"));
  // Copies written under other schemas would shadow the entry for readers that pick another
  // item; removing them is best effort.
  for (SecretItem* item : found->all()) {
    // Comparing pointers is enough, since `entry` came from this same list. Locked copies stay
    // behind, and a failed deletion does not turn the finished write into a failure.
    if (item != entry && !secret_item_get_locked(item)) {
      secret_item_delete_sync(item, cancellable, nullptr);
    }
  }
  return {};
}

// Finding nothing counts as success, so deleting twice is fine. If one deletion fails, the items
// deleted before it stay deleted.
Result<void> delete_items(SecretService* service, const std::string& service_name,
                          const std::string& user, GCancellable* cancellable) {
  auto found = find_items(service, service_name, user, cancellable);
  if (!found) return fail(found.error());
  // Checked before the first deletion, so that a locked copy does not leave the entry half
  // removed.
  if (found->any_locked()) return fail(kLocked);
  for (SecretItem* item : found->all()) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(item, cancellable, &error)) {
      return fail(take_message(error, "the credential entry could not be deleted"));
    }
  }
  return {};
}

// A connection of this call's own, dropped when the call ends.
class Service {
 public:
  static Result<Service> open(GCancellable* cancellable) {
    GError* error = nullptr;
    // Opens a new service object instead of the shared one that secret_service_get_sync would
    // return. The session is set up here too, as secrets can only be transferred through one.
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!service) return fail(take_message(error, "the credential store could not be reached"));
    return Service(service);
  }
  Service(Service&& o) noexcept : service_(o.service_) { o.service_ = nullptr; }
  Service(const Service&) = delete;
  ~Service() {
    // A moved-from object holds null, which g_object_unref does not accept.
    if (service_) g_object_unref(service_);
  }
  SecretService* get() const { return service_; }

 private:
  explicit Service(SecretService* s) : service_(s) {}
  SecretService* service_;
};

// T is itself a Result, so there are two layers: an empty outer one means that time ran out, while
// a failure of the work itself comes back inside the inner one.
template <class T>
T bounded(std::chrono::milliseconds limit, std::function<T(GCancellable*)> work) {
  auto result = detail::run_bounded<T>(limit, std::move(work));
  if (!result) return fail(kTimedOut);
  return std::move(*result);
}

// The limit counts UTF-16 units, not bytes; a text of exactly kVaultTextLimit units still fits.
Result<void> check_length(std::string_view text) {
  const std::size_t units = utf16_length(text);
  if (units <= kVaultTextLimit) return {};
  return fail("the credential secret is too long for the store (" + std::to_string(units) +
              " characters, at most " + std::to_string(kVaultTextLimit) + ")");
}

}  // namespace

// Counts how many UTF-16 units the text would take. "a", U+20AC and U+1F600 take 1 + 3 + 4 = 8
// bytes and give 1 + 1 + 2 = 4 units, because only four-byte sequences need a surrogate pair.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // A cut-off or malformed sequence counts one unit for its first byte and the scan resumes at
    // the next byte. A text ending in E2 82 thus adds two units, and the loop moves on even in
    // broken text.
    if (i + len > text.size() || !is_valid_utf8(text.substr(i, len))) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// Opens a connection and drops it again, which shows that the store can be reached but not that an
// entry exists. The operation that follows gets a call_limit of its own, so store and remove can
// take up to two limits.
Result<VaultEntry> Vault::entry() const {
  auto reached = bounded<Result<void>>(call_limit, [](GCancellable* cancellable) -> Result<void> {
    auto service = Service::open(cancellable);
    if (!service) return fail(service.error());
    return {};
  });
  if (!reached) return fail(reached.error());
  return VaultEntry(*this);
}

Result<void> Vault::store(std::string_view text) const {
  // An oversized text is refused before the store is contacted at all.
  if (auto fits = check_length(text); !fits) return fits;
  auto open = entry();
  if (!open) return fail(open.error());
  return open->write(text);
}

Result<void> Vault::remove() const {
  auto open = entry();
  if (!open) return fail(open.error());
  return open->remove();
}

Result<std::optional<std::string>> VaultEntry::read() const {
  using Read = Result<std::optional<std::string>>;
  // The names are captured as copies, so the work holds no reference to this object.
  return bounded<Read>(vault_.call_limit, [service_name = vault_.service,
                                           user = vault_.user](GCancellable* cancellable) -> Read {
    auto service = Service::open(cancellable);
    if (!service) return fail(service.error());
    auto found = find_items(service->get(), service_name, user, cancellable);
    if (!found) return fail(found.error());
    // No entry is a success with an empty optional; a locked entry is an error, so callers can
    // tell the two apart.
    if (found->empty()) return std::optional<std::string>();
    SecretItem* item = found->newest_unlocked();
    if (!item) return fail(kLocked);
    return read_secret(item, cancellable);
  });
}

Result<void> VaultEntry::write(std::string_view text) const {
  if (auto fits = check_length(text); !fits) return fits;
  return bounded<Result<void>>(
      vault_.call_limit, [service_name = vault_.service, user = vault_.user,
                          text = std::string(text)](GCancellable* cancellable) -> Result<void> {
        auto service = Service::open(cancellable);
        if (!service) return fail(service.error());
        return write_secret(service->get(), service_name, user, text, cancellable);
      });
}

Result<void> VaultEntry::remove() const {
  return bounded<Result<void>>(
      vault_.call_limit, [service_name = vault_.service,
                          user = vault_.user](GCancellable* cancellable) -> Result<void> {
        auto service = Service::open(cancellable);
        if (!service) return fail(service.error());
        return delete_items(service->get(), service_name, user, cancellable);
      });
}

}  // namespace shared_signin
