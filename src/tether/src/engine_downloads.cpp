// The web engine's own downloads: cancelled without a configuration; with one, written into a
// private folder of their own and moved out under a free name once complete.
#include "tether/engine_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "internal.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace tether {

namespace fs = std::filesystem;

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + "-" + std::to_string(n) + std::string(name.substr(dot));
}

namespace {

void log_line(const std::string& text) {
  std::fprintf(stderr, "engine download: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string errno_text() { return platform::os_error_text(errno); }

// Calls `fn(name)` for every entry of the folder open as `dir_fd` but "." and "..".
template <class F>
void for_each_entry(int dir_fd, F&& fn) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") fn(name);
  }
  ::closedir(dir);
}

// Gives the file `from` the name `to` unless `to` exists (errno EEXIST then). File systems that
// cannot rename that way (NFS) link the new name, which never replaces either, and drop the old.
bool move_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL || ::linkat(from_dir, from, to_dir, to, 0) != 0) return false;
  (void)::unlinkat(from_dir, from, 0);
  return true;
}

// One download of the engine: where the engine writes it and what became of it. Main thread.
class EngineDownload {
 public:
  explicit EngineDownload(std::shared_ptr<const EngineDownloads> config) : config_(std::move(config)) {}
  EngineDownload(const EngineDownload&) = delete;
  EngineDownload& operator=(const EngineDownload&) = delete;
  // A download the engine gave up on without finishing leaves nothing behind either.
  ~EngineDownload() { discard(); }

  // decide-destination: the engine is to write into a fresh private folder in the download
  // folder, which nothing else uses, so it can neither replace nor delete any file there.
  void decide(WebKitDownload* download, const char* suggested) {
    auto staged = stage(suggested ? suggested : "");
    if (!staged) {
      log_line("cancelled: " + staged.error());
      discard();
      webkit_download_cancel(download);
      return;
    }
    fs::path destination = staging_path() / name_;
    gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (!uri) {
      log_line("cancelled: no address for " + destination.string());
      discard();
      webkit_download_cancel(download);
      return;
    }
    // The folder is empty and ours: nothing of anyone else's can be overwritten in it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }

  // Tells of every file the engine has made in the private folder so far.
  void note_partial_files() {
    if (!staging_fd_.valid()) return;
    for_each_entry(staging_fd_.get(), [&](const std::string& name) {
      if (auto file = platform::regular_file_at(staging_fd_.get(), name.c_str()))
        tell(DiskEntry::Kind::kPartialFile, staging_path() / name, *file);
    });
  }

  void note_first_data() {
    if (std::exchange(noted_data_, true)) return;
    note_partial_files();
  }

  void fail(const GError* error) {
    failed_ = true;
    if (staging_fd_.valid()) log_line(std::string("not saved: ") + (error ? error->message : "it failed"));
  }

  // finished, which follows failed too: a complete file moves out, then the folder goes.
  void finish() {
    if (std::exchange(finished_, true)) return;
    if (!failed_ && staging_fd_.valid()) save();
    discard();
  }

 private:
  fs::path staging_path() const { return folder_ / staging_name_; }

  Result<void> stage(const std::string& suggested) {
    if (!config_->folder) return error("no download folder");
    auto folder = config_->folder();
    if (!folder) return std::move(folder).take_error();
    folder_ = std::move(*folder);
    std::string name = config_->file_name ? config_->file_name(suggested) : suggested;
    name_ = platform::is_plain_name(name) ? std::move(name) : "download";
    folder_fd_ = platform::UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd_.valid()) return error(folder_.string() + ": " + errno_text());
    return make_staging_folder();
  }

  // A folder of a random name after the prefix (mode 0700), made and opened relative to the
  // download folder.
  Result<void> make_staging_folder() {
    auto made = platform::make_fresh_folder_at(folder_fd_.get(), config_->staging_prefix);
    if (!made) return error(folder_.string() + ": " + made.error());
    staging_name_ = std::move(*made);
    staging_fd_ = platform::UniqueFd(::openat(folder_fd_.get(), staging_name_.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::optional<platform::FileIdentity> folder;
    if (staging_fd_.valid()) folder = platform::identity_of_fd(staging_fd_.get());
    if (!folder) return error(staging_path().string() + ": " + errno_text());
    tell(DiskEntry::Kind::kStagingFolder, staging_path(), *folder);
    return {};
  }

  void tell(DiskEntry::Kind kind, const fs::path& path, const platform::FileIdentity& identity) const {
    if (config_->on_disk) config_->on_disk(DiskEntry{kind, path, identity});
  }

  // Moves the finished file into the download folder under the first free name; an existing
  // file is never replaced (the move itself refuses to, so no check can be raced).
  void save() {
    note_partial_files();
    auto file = platform::regular_file_at(staging_fd_.get(), name_.c_str());
    if (!file) {
      log_line("not saved: the engine left no file named " + name_);
      return;
    }
    for (unsigned n = 0; n <= config_->numbered_names; ++n) {
      std::string candidate = numbered_file_name(name_, n);
      if (move_without_replacing(staging_fd_.get(), name_.c_str(), folder_fd_.get(), candidate.c_str())) {
        tell(DiskEntry::Kind::kSavedFile, folder_ / candidate, *file);
        return;
      }
      if (errno != EEXIST) {
        log_line("not saved: " + (folder_ / candidate).string() + ": " + errno_text());
        return;
      }
    }
    log_line("not saved: every name for " + name_ + " in " + folder_.string() + " is taken");
  }

  // Removes the private folder and whatever the engine left in it.
  void discard() {
    if (staging_fd_.valid()) {
      int dir = staging_fd_.get();
      for_each_entry(dir, [dir](const std::string& name) { (void)::unlinkat(dir, name.c_str(), 0); });
      (void)staging_fd_.close();
    }
    if (!staging_name_.empty() && folder_fd_.valid())
      (void)::unlinkat(folder_fd_.get(), staging_name_.c_str(), AT_REMOVEDIR);
    staging_name_.clear();
  }

  std::shared_ptr<const EngineDownloads> config_;
  fs::path folder_;
  platform::UniqueFd folder_fd_;
  std::string staging_name_;
  platform::UniqueFd staging_fd_;
  std::string name_;
  bool noted_data_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

EngineDownload* of(gpointer data) { return static_cast<EngineDownload*>(data); }

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  of(data)->decide(download, suggested);
  return TRUE;
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) { of(data)->note_partial_files(); }
void on_received_data(WebKitDownload*, guint64, gpointer data) { of(data)->note_first_data(); }
void on_failed(WebKitDownload*, GError* error, gpointer data) { of(data)->fail(error); }
void on_finished(WebKitDownload*, gpointer data) { of(data)->finish(); }

// Without a configuration: no destination is ever set, so the engine's default (the user's
// download folder, under the page's name) never applies.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto config = static_cast<App*>(data)->internals()->engine_downloads;
  if (!config) {
    log_line("cancelled: the application saves no downloads");
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    return;
  }
  auto* state = new EngineDownload(std::move(config));
  g_object_set_data_full(G_OBJECT(download), "tether-engine-download", state,
                         [](gpointer p) { delete of(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), state);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void watch_engine_downloads(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace tether
