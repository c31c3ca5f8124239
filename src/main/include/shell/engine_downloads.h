// How the shell saves what the web engine downloads by itself.
#pragma once

#include "tether/engine_downloads.h"

namespace shell {

// Into the user's download folder, under the page's name as download_file_name cleans it, each
// file, the folder and the private folders the engine writes into remembered by identity, so
// that teliv_dovrel_launch never starts them.
tether::EngineDownloads engine_download_rules();

}  // namespace shell
