// The credential entry against a real gnome-keyring in a private D-Bus session (each test runs
// inside tests/support/with-keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "shared_signin/signin.h"
#include "support/child.h"
#include "support/scratch.h"

using namespace shared_signin;
using namespace std::chrono_literals;

namespace {

const std::string kRecordText =
    R"({"v":1,"user_id":"user_1","refresh_token":"abcdefghijklmnop","updated_at":42})";

signin_test::ChildResult secret_tool(std::vector<std::string> args, const std::string& input = "") {
  // secret-tool store reads the secret from its standard input: hand it over through a file.
  if (!input.empty()) {
    // The folder is removed only after run() has returned, so the file exists for as long as the
    // command reads it.
    signin_test::TempDir dir;
    signin_test::write_file(dir / "secret", input);
    std::string command = "secret-tool";
    // Single quotes keep spaces and shell characters in an argument literal; an argument must not
    // contain a single quote itself.
    for (const auto& a : args) command += " '" + a + "'";
    return signin_test::run({"sh", "-c", command + " < '" + (dir / "secret").string() + "'"});
  }
  args.insert(args.begin(), "secret-tool");
  return signin_test::run(args);
}

// Writes the entry as another program would, under the two attributes the vault's entry is found
// by. A failed ASSERT leaves only this helper, not the test that called it.
void store_with_secret_tool(const std::string& text, const std::string& label = "other app") {
  const auto r = secret_tool({"store", "--label=" + label, "service", "ir.teliv.desktop.signin",
                              "username", "shared"},
                             text);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Counts the "[/" that opens an item's heading in the listing of secret-tool. Both output streams
// are searched, so it does not matter which one carries the headings. The exit code is not looked
// at: a search without a hit simply counts 0.
int items_in_store() {
  const auto r = secret_tool({"search", "--all", "service", "ir.teliv.desktop.signin", "username", "shared"});
  int items = 0;
  for (std::size_t at = r.err.find("[/"); at != std::string::npos; at = r.err.find("[/", at + 1)) ++items;
  for (std::size_t at = r.out.find("[/"); at != std::string::npos; at = r.out.find("[/", at + 1)) ++items;
  return items;
}

// The folder does not exist on purpose: the tests that use this context work with the stored
// entry, not with the files of the sign-in folder.
SharedSignin context() { return SharedSignin::make("/nonexistent-signin-folder"); }

TEST(VaultTest, EmptyStoreHasNoRecord) {
  const auto entry = Vault{}.entry();
  ASSERT_TRUE(entry.ok()) << entry.error();
  const auto text = entry->read();
  ASSERT_TRUE(text.ok()) << text.error();
  // Two levels are told apart here: ok() says that the store answered, has_value() that it holds
  // something. An empty store is a successful answer without a value.
  EXPECT_FALSE(text->has_value());
  const auto record = load_record(context());
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_FALSE(record->has_value());
}

TEST(VaultTest, StoresReplacesAndRemoves) {
  const Vault vault;
  ASSERT_TRUE(vault.store(kRecordText).ok());
  EXPECT_EQ(vault.entry()->read().value(), kRecordText);
  const auto record = load_record(context());
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->user_id, "user_1");
  EXPECT_EQ((*record)->updated_at, 42);

  // A text of another shape, an array instead of an object. It is compared as raw text only, so
  // this checks that the vault hands back exactly what it was given.
  const std::string second = R"([1,"user_2","abcdefghijklmnopq",7])";
  ASSERT_TRUE(vault.store(second).ok());
  EXPECT_EQ(vault.entry()->read().value(), second);
  // One item after two stores shows that the second replaced the first instead of being added
  // beside it.
  EXPECT_EQ(items_in_store(), 1);
  // Other clients find the entry by the same two attributes.
  EXPECT_EQ(secret_tool({"lookup", "service", "ir.teliv.desktop.signin", "username", "shared"}).out, second);

  ASSERT_TRUE(vault.remove().ok());
  EXPECT_FALSE(vault.entry()->read().value().has_value());
  EXPECT_EQ(items_in_store(), 0);
  EXPECT_TRUE(vault.remove().ok());  // a missing entry counts as deleted
}

TEST(VaultTest, ReadsAnEntryWrittenBySecretTool) {
  store_with_secret_tool(kRecordText);
  const auto record = load_record(context());
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ((*record)->user_id, "user_1");
  EXPECT_EQ((*record)->refresh_token, "abcdefghijklmnop");
}

// The entry was created by another program with its own label, so replacing it has to go by the
// attributes. A second item would leave it open which secret a lookup returns.
TEST(VaultTest, StoreReplacesTheSecretOfAForeignEntryWithoutADuplicate) {
  store_with_secret_tool(kRecordText);
  const std::string renewed = R"({"v":1,"user_id":"user_1","refresh_token":"ponmlkjihgfedcba","updated_at":43})";
  ASSERT_TRUE(Vault{}.store(renewed).ok());
  EXPECT_EQ(items_in_store(), 1);
  EXPECT_EQ(secret_tool({"lookup", "service", "ir.teliv.desktop.signin", "username", "shared"}).out, renewed);
}

// Each neighbour shares exactly one attribute with the vault's entry, the first the service and
// the second the username. A store or remove that matched on only one of them would overwrite or
// delete a neighbour.
TEST(VaultTest, OtherEntriesAreLeftAlone) {
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", "ir.teliv.desktop.signin", "username", "other"},
                        "keep me").exit_code, 0);
  ASSERT_EQ(secret_tool({"store", "--label=y", "service", "another.service", "username", "shared"},
                        "keep me too").exit_code, 0);
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  ASSERT_TRUE(Vault{}.remove().ok());
  EXPECT_EQ(secret_tool({"lookup", "service", "ir.teliv.desktop.signin", "username", "other"}).out, "keep me");
  EXPECT_EQ(secret_tool({"lookup", "service", "another.service", "username", "shared"}).out, "keep me too");
}

// Covers a text that is not JSON, an object whose v is 2 and an array of only three elements. The
// store itself works in each case, so load_record() must succeed without a record rather than
// report an error.
TEST(VaultTest, UnusableStoredTextsAreNoRecord) {
  for (const std::string& text : {std::string("not json"), std::string(R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":1})"),
                                 std::string(R"([1,"u","abcdefghijklmnop"])")}) {
    // Each round replaces the entry of the round before, as the attributes are the same; that is
    // why the count below stays at 1.
    store_with_secret_tool(text);
    const auto record = load_record(context());
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_FALSE(record->has_value()) << text;
    EXPECT_EQ(items_in_store(), 1);  // left unchanged
  }
}

TEST(VaultTest, SecretThatIsNotTextIsAStoreError) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so this secret cannot be taken as text. Unlike
  // readable but unusable text, which counts as no record, this has to come back as an error.
  store_with_secret_tool("\xff\xfe\x00x");
  const auto record = load_record(context());
  ASSERT_FALSE(record.ok());
  EXPECT_FALSE(record.error().empty());
}

TEST(VaultTest, TextLongerThanTheLimitIsRefusedAndTheOldOneStays) {
  const Vault vault;
  ASSERT_TRUE(vault.store(kRecordText).ok());
  // 1,280 is the last length accepted and 1,281 the first refused. The accepted text replaces
  // kRecordText, so it is the one that must still be there after the refusal.
  const std::string longest(1280, 'a');
  EXPECT_TRUE(vault.store(longest).ok());
  const auto refused = vault.store(std::string(1281, 'a'));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("too long"), std::string::npos);
  EXPECT_EQ(vault.entry()->read().value(), longest);
  // The limit counts UTF-16 units, not bytes: 1,280 two-byte characters fit, 1,281 do not.
  std::string accented;
  // These two bytes are one accented letter in UTF-8 and one UTF-16 unit: 1,280 of them take 2,560
  // bytes and still fit.
  for (int i = 0; i < 1280; ++i) accented += "\xc3\xa9";
  EXPECT_TRUE(vault.store(accented).ok());
  EXPECT_FALSE(vault.store(accented + "\xc3\xa9").ok());
}

// ------------------------------------------------------------ a store that fails

// Locks the login keyring over D-Bus; nothing of ours ever unlocks it (that would need a prompt).
void lock_login_keyring() {
  GError* error = nullptr;
  // The flag is needed for the next call: without it the collections are not loaded and
  // secret_service_get_collections() returns null.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  // Returns how many objects were locked, so 0 means that nothing was. The whole list is passed,
  // which locks every loaded collection.
  const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  EXPECT_GT(locked, 0) << (error ? error->message : "");
  // The caller owns both the list and a reference to each collection in it, so both are released.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

TEST(VaultTest, LockedKeyringFailsQuicklyInsteadOfPrompting) {
  // The entry has to be stored before the locking, since a locked keyring refuses a store.
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  lock_login_keyring();
  Vault vault;
  // This limit holds for this vault object only; load_record() below gets its vault from a fresh
  // context.
  vault.call_limit = 3s;
  EXPECT_FALSE(load_record(context()).ok());
  EXPECT_FALSE(vault.store(kRecordText).ok());
  EXPECT_FALSE(vault.remove().ok());
}

// Here the locked keyring holds no entry. Adding one would need it unlocked, while a search that
// finds nothing and a removal of nothing do not.
TEST(VaultTest, LockedKeyringWithoutEntryFailsToStore) {
  lock_login_keyring();
  const auto stored = Vault{}.store(kRecordText);
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().empty());
  // Nothing to read and nothing to delete is still an answer, not a failure.
  const auto record = load_record(context());
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_FALSE(record->has_value());
  EXPECT_TRUE(Vault{}.remove().ok());
}

// The pid of the keyring daemon that owns the Secret Service name on our private bus.
pid_t keyring_pid() {
  const auto r = signin_test::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                   "string:org.freedesktop.secrets"});
  const auto at = r.out.find("uint32 ");
  // The reply shows the pid as "uint32 1234"; adding 7 skips that word and its space. Without such
  // a reply the result is -1.
  return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 7);
}

TEST(VaultTest, StoreThatDoesNotAnswerIsAFailureNotAHang) {
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  const pid_t pid = keyring_pid();
  // Must stay ahead of kill(): a pid of -1 there would signal every process the user may signal.
  ASSERT_GT(pid, 0);
  // A stopped daemon keeps its name on the bus but answers nothing, so only the call limit can end
  // the calls below.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  SharedSignin ctx = context();
  ctx.vault.call_limit = 700ms;
  const auto record = load_record(ctx);
  // Both calls are made before any assertion on them. A failed ASSERT returns from the test at
  // once and would leave the daemon stopped.
  const auto stored = ctx.vault.store(kRecordText);
  ::kill(pid, SIGCONT);
  ASSERT_FALSE(record.ok());
  EXPECT_NE(record.error().find("in time"), std::string::npos) << record.error();
  EXPECT_FALSE(stored.ok());
  // Once it answers again, everything works as before.
  const auto again = load_record(context());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->has_value());
}

// ------------------------------------------------------------ sign-out everywhere

TEST(SignOutTest, RemovesTheRecordAndAdvancesTheMark) {
  signin_test::TempDir dir;
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  auto ctx = SharedSignin::make(dir / "signin");
  // A client aimed at nothing: the logout call fails, the local sign-out goes on.
  auto settings = signin_client_settings();
  settings.origin = "https://127.0.0.1:9";
  ctx.client = HttpClient(settings);
  // Taken before the call, so the new mark may equal it but not lie below it.
  const auto before = now_ms();
  const auto result = sign_out_everywhere(ctx);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // True is expected here, where a record was stored; MarkStrictlyIncreases expects false from the
  // same call on an empty store.
  EXPECT_TRUE(*result);
  EXPECT_FALSE(load_record(ctx)->has_value());
  EXPECT_GE(read_signed_out_at(ctx.dir), before);
  EXPECT_FALSE(std::filesystem::exists(ctx.dir / "device.lock"));
  const auto text = signin_test::read_file(ctx.dir / "signed-out-at");
  // The file holds the mark as decimal digits and one line feed, nothing else.
  EXPECT_EQ(text, std::to_string(read_signed_out_at(ctx.dir)) + "\n");
}

// One starting state of the mark file: before is its text, with empty meaning that no file is
// written. holds receives the clock read before the sign-out and the mark found after it.
struct MarkCase {
  std::string before;
  std::function<bool(std::int64_t before_ms, std::int64_t after)> holds;
  std::string what;
};

// The cases fit one rule: the new mark is the current time or the old mark + 1, whichever is
// larger. With the clock at 1,000, a mark of 5,000 becomes 5,001. The largest 64-bit value has no
// successor, so it stays instead of overflowing.
TEST(SignOutTest, MarkStrictlyIncreases) {
  // One hour ahead in milliseconds, far enough that the clock cannot catch up during the test.
  const std::int64_t future = now_ms() + 3'600'000;
  const std::vector<MarkCase> cases = {
      {"", [](auto b, auto a) { return a >= b; }, "no mark: the current time"},
      {"garbage", [](auto b, auto a) { return a >= b; }, "unreadable mark counts as 0"},
      {std::to_string(future) + "\n", [future](auto, auto a) { return a == future + 1; }, "future mark + 1"},
      {"9223372036854775807", [](auto, auto a) { return a == INT64_MAX; }, "largest mark stays"},
  };
  for (const auto& c : cases) {
    signin_test::TempDir dir;
    if (!c.before.empty()) signin_test::write_file(dir / "signed-out-at", c.before);
    auto ctx = SharedSignin::make(dir.path());
    const auto before_ms = now_ms();
    const auto result = sign_out_everywhere(ctx);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(*result);
    EXPECT_TRUE(c.holds(before_ms, read_signed_out_at(dir.path()))) << c.what;
  }
}

// Sign-outs in quick succession can read the same clock value, and the time alone would then
// repeat a mark. The old mark + 1 has to step in: 1,000, then 1,001.
TEST(SignOutTest, SameMillisecondStillAdvances) {
  signin_test::TempDir dir;
  auto ctx = SharedSignin::make(dir.path());
  std::int64_t last = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sign_out_everywhere(ctx).ok());
    const auto mark = read_signed_out_at(dir.path());
    EXPECT_GT(mark, last);
    last = mark;
  }
}

TEST(SignOutTest, LockHeldElsewhereIsBusyAndChangesNothing) {
  signin_test::TempDir dir;
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  signin_test::write_file(dir / "signed-out-at", "5\n");
  // held keeps the lock until the test ends. The sign-out runs in the same process, so the lock
  // must also exclude a second holder there.
  auto held = DeviceLock::acquire(dir.path(), 1s);
  ASSERT_TRUE(held.ok() && held->has_value());
  auto ctx = SharedSignin::make(dir.path());
  // Bounds how long the sign-out waits for the lock before it gives up as busy.
  ctx.lock_timeout = 300ms;
  const auto result = sign_out_everywhere(ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), SigninError::busy());
  EXPECT_TRUE(load_record(ctx)->has_value());
  // Record and mark are both as before, so the lock has to be taken before either is touched.
  EXPECT_EQ(read_signed_out_at(dir.path()), 5);
}

TEST(SignOutTest, FailingStoreIsNoVaultAndLeavesTheMark) {
  signin_test::TempDir dir;
  ASSERT_TRUE(Vault{}.store(kRecordText).ok());
  lock_login_keyring();
  signin_test::write_file(dir / "signed-out-at", "5\n");
  auto ctx = SharedSignin::make(dir.path());
  const auto result = sign_out_everywhere(ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), SigninError::no_vault());
  // The mark may advance only after the record could be removed; a failed removal leaves it at 5.
  EXPECT_EQ(read_signed_out_at(dir.path()), 5);
  // The lock file must be gone on the failing path too, not only after a successful sign-out.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace
