// The installer bridge of the Dovrel panel: run a streamed installer, list the platform's
// installed programs, launch one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "transfer/signature.h"
#include "transfer/slots.h"

namespace dovrel {

// The silent start line of an installer: cmd's start /wait with msiexec /i ... /qn for ".msi",
// else the installer with /S.
std::vector<std::string> install_command(const std::string& installer);

// teliv_dovrel_install (blocking): takes the download out of the slot and its file out of the
// page's reach (into a private folder of its own), checks that it is complete and signed by the
// trusted publisher, runs it and waits; answers {"exit": code}. That file is deleted after the
// run and whenever it is refused.
platform::Result<nlohmann::json> dovrel_install(transfer::DovrelSlot& slot,
                                                const transfer::SignaturePolicy& policy = {});

// The PowerShell text that lists the platform's programs from the three Uninstall roots as a
// compact JSON array.
const std::string& installed_query_script();

// The query's output turned into the answer: always an array of records, each with its location
// filled in from its icon where the location is empty.
nlohmann::json parse_installed(std::string_view output);

// A record's location, when missing or empty, taken from its icon's folder.
nlohmann::json fill_location(nlohmann::json record);

// The parent of a Windows path, as a path library would give it: none for a root or an empty
// path, empty for a bare file name.
std::optional<std::string> windows_parent(std::string_view path);

// teliv_dovrel_installed (blocking): the installed programs; an empty array on any failure.
platform::Result<nlohmann::json> dovrel_installed();

// The program teliv_dovrel_launch starts for `path`: the path without surrounding double quotes,
// resolved (links, "." and ".." gone), must name the platform and must not be a download
// ("a download cannot be launched": unverified bytes never start this way): not a file the
// shell or its web engine wrote, nor the user's download folder or one of the shell's download
// folders or anything inside one, all compared by identity (device and inode) for the path as
// given and as resolved and for every folder above it. A folder gives its first program that
// is no uninstaller, resolved and tested the same way. A path holding a NUL character is
// refused ("path holds a NUL character").
platform::Result<std::filesystem::path> launch_target(const std::string& path);

// teliv_dovrel_launch: starts a Teliv program, or the program inside a Teliv install folder,
// through Explorer; null.
platform::Result<nlohmann::json> dovrel_launch(const std::string& path);

}  // namespace dovrel
