// A download taken out of the page's reach before its installer is checked and started: the
// slot's file, moved under the slot's lock (so no chunk is half written when it moves) alone into
// a private folder of its own inside the download folder, where no later begin, chunk or cancel
// of the slot (which reach files by name in the download folder) can change or delete it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/temp_dir.h"
#include "transfer/slots.h"

namespace transfer {

// What the take leaves in the slot.
enum class TakeMode {
  // The slot lets go of the download: it holds no path from here on, whatever follows, and a
  // file that cannot be taken is deleted.
  kEmptySlot,
  // The slot keeps its content, and nothing is deleted.
  kKeepSlot,
};

// How the taken file compares with what the slot counted.
enum class Completeness {
  kComplete,
  kIncomplete,    // unreadable, empty, or of another size than the bytes received
  kSizeMismatch,  // the bytes received differ from the total the page gave
};

class TakenDownload {
 public:
  std::filesystem::path file() const { return own_.path() / name_; }
  Completeness completeness() const;
  // Deletes the file and its private folder; failures are ignored.
  void discard() const;
  // Moves the file back under its name into the download folder, under the slot's lock, so that
  // the slot's path names it again; when a new download of that name was begun meanwhile, the
  // new one stays and this file is deleted. Its private folder goes.
  void put_back() const;

 private:
  friend platform::Result<TakenDownload> take_download(DownloadSlot& slot, TakeMode mode);
  TakenDownload(DownloadSlot& slot, platform::PrivateDir downloads, platform::PrivateDir own,
                std::string name, std::uint64_t total, std::uint64_t received)
      : slot_(&slot), downloads_(std::move(downloads)), own_(std::move(own)), name_(std::move(name)),
        total_(total), received_(received) {}

  DownloadSlot* slot_;
  platform::PrivateDir downloads_;
  platform::PrivateDir own_;
  std::string name_;
  std::uint64_t total_;
  std::uint64_t received_;
};

// Takes the slot's download; "no download in progress" without one. A download folder that turned
// unsafe answers its own text and is neither read nor cleaned; a file that cannot be taken answers
// "incomplete download".
platform::Result<TakenDownload> take_download(DownloadSlot& slot, TakeMode mode);

}  // namespace transfer
