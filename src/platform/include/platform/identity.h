// The process's identity (its own program file, its application identifier) and the user's
// interface language.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The running program's own file, as the system knows it; the system's error text when it
// cannot tell.
Result<std::filesystem::path> own_executable();

// Windows' explicit application user-model identifier. Here it becomes the program name and
// window class that the desktop groups the application's windows by. Call before the toolkit
// starts.
void set_app_user_model_id(const std::string& identifier);

// Windows' GetUserDefaultUILanguage: a language identifier whose low 10 bits are the primary
// language (0x29 Persian, 0x09 English, 0x01 Arabic, ...). Read from the locale environment in
// GLib's order (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); 0x0409 when nothing is set.
std::uint16_t user_default_ui_language();

// The language identifier of a locale name such as "fa_IR.UTF-8", "fa", "en_GB"; 0 when the
// language is not known.
std::uint16_t language_id_of_locale(std::string_view locale);

}  // namespace platform
