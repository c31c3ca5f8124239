// Control of the platform's remote-desktop engine, a separate program, from the remote-desktop
// panel's shell. In every other panel's shell the commands answer "not the remote-desktop app".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <teliv/build_config.h>

#include "platform/result.h"

namespace remote {

// True when the panel address is the remote-desktop panel's ("app/remote-desktop").
bool is_remote_desktop_build(std::string_view panel = teliv::kPanelAddress);

// The engine: beside our executable under engine/, else under %ProgramFiles% or %ProgramW6432%
// in TelivRemoteDesktop/; the first candidate that is a regular file (links followed).
std::optional<std::filesystem::path> find_remote_engine();

// Runs the engine with one switch and answers its standard output as trimmed UTF-8 text, or
// the start error's text.
platform::Result<std::string> run_engine(const std::filesystem::path& engine, const std::string& flag);

// The engine's information object from its --teliv-info output: its first line that begins
// with "{" parsed as JSON (an empty object when there is none or it is not JSON), with
// `installed` true and `id` null unless `service` is true.
nlohmann::json parse_engine_info(std::string_view output);

// At least 8 characters, at most 128 bytes, no double or single quote.
bool password_acceptable(std::string_view password);

// `arg` written so that the Windows command-line parser reads it back as exactly one argument.
std::string windows_quote_argument(std::string_view arg);

// The fixed PowerShell texts of the elevated engine starts. They read the engine's path from
// TELIV_RD_ENGINE and the quoted password argument from TELIV_RD_SECRET; no data is ever part
// of the script text.
const std::string& set_password_script();
const std::string& install_service_script();

// teliv_rd_info (blocking): the engine's information, or {"installed": false}.
platform::Result<nlohmann::json> rd_info(std::string_view panel = teliv::kPanelAddress);
// teliv_rd_start (blocking): installs the engine's service through an elevated start; null.
platform::Result<nlohmann::json> rd_start(std::string_view panel = teliv::kPanelAddress);
// teliv_rd_new_password (blocking): runs the engine's new-password switch; null.
platform::Result<nlohmann::json> rd_new_password(std::string_view panel = teliv::kPanelAddress);
// teliv_rd_set_password (blocking): hands the engine `password` through an elevated start and
// waits; null. The password is not logged or kept; one holding a NUL answers "password holds a
// NUL character" and starts nothing.
platform::Result<nlohmann::json> rd_set_password(const std::string& password,
                                                 std::string_view panel = teliv::kPanelAddress);

}  // namespace remote
