// Files the web engine downloads by itself: a link with a "download" attribute, a response sent
// as an attachment or of a kind the view cannot show, from any page or frame of any window.
//
// Without a configuration every such download is cancelled before a byte is written. With one,
// the engine writes into a fresh private folder inside the configured folder, and only a
// complete file is moved out of it, under a name that is free: nothing partial ever appears
// under a final name, no existing file is replaced, and a failed download leaves nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "tether/result.h"

namespace tether {

// One thing a download put on disk.
struct DiskEntry {
  enum class Kind {
    kStagingFolder,  // the private folder the engine writes the download into
    kPartialFile,    // a file the engine writes there (the body, under any name)
    kSavedFile,      // the complete file under its final name
  };
  Kind kind;
  std::filesystem::path path;
  platform::FileIdentity identity;
};

struct EngineDownloads {
  // The folder a download is saved in, made when missing; asked for each download. An error
  // cancels the download.
  std::function<Result<std::filesystem::path>()> folder;
  // The bare file name a download is saved under, for the name the page suggested. An answer
  // that could name something other than a file in the folder becomes "download".
  std::function<std::string(std::string_view suggested)> file_name;
  // The start of the names of the private folders the engine writes into, inside `folder`.
  std::string staging_prefix = ".download-";
  // Told, on the main thread, of every entry a download puts on disk: its private folder once
  // made, each file in it when the engine starts writing and again before the move, and the
  // saved file just after the move that gives it its name. So a saved file is known by its
  // identity before it can be reached under any name outside the private folder.
  std::function<void(const DiskEntry&)> on_disk;
  // How many numbered names ("name-1.ext", ...) are tried when the name itself is taken.
  unsigned numbered_names = 999;
};

// `name` with "-<n>" put before its last extension ("report.pdf", 2 -> "report-2.pdf";
// "notes", 2 -> "notes-2"; a leading dot does not start an extension); `name` for 0.
std::string numbered_file_name(std::string_view name, unsigned n);

}  // namespace tether
