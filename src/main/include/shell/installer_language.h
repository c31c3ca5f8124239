// The language the user chose in the installer, read from the registry value
// "Installer Language" with the `reg` tool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Folder names to look under, in order: the publisher (when configured), then the second
// dot-separated piece of the identifier.
std::vector<std::string> installer_candidates(const std::optional<std::string>& publisher,
                                              std::string_view identifier);

// "HKCU\Software\<candidate>\<product>".
std::string installer_key(std::string_view candidate, std::string_view product);

// The last whitespace-separated token of `reg`'s output read as an unsigned 32-bit decimal
// number ("+" allowed in front); nothing when there is no such number.
std::optional<std::uint32_t> parse_reg_number(std::string_view output);

// "fa", "en", "ar" for the primary language of a language identifier, else "".
std::string language_of_lcid(std::uint32_t lcid);

// Runs `reg` for each key in turn (through `run_reg`, which answers the program's standard
// output or nothing when it cannot be started) until one gives a number; "" when none does.
using RegRunner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
std::string read_installer_language(const std::optional<std::string>& publisher,
                                    std::string_view identifier, std::string_view product,
                                    const RegRunner& run_reg);

// The registry reader of this platform: the `reg` program found on PATH, without a console.
std::optional<std::string> run_reg_program(const std::vector<std::string>& argv);

}  // namespace shell
