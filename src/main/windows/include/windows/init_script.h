// The first initialization script of a window: one line per global, then the bridge script.
#pragma once

#include <string>
#include <string_view>

namespace windows {

// A double-quoted script string literal that holds exactly `text`; always valid UTF-8, as a
// byte of `text` that starts no valid UTF-8 sequence reads as U+FFFD.
std::string quoted_literal(std::string_view text);

// window.__TL_PANEL_URL and window.__TL_BOOT_LANG, then the bridge.
std::string main_window_script(std::string_view start_address, std::string_view language,
                               std::string_view bridge);
// window.__TL_PANEL_URL only, then the bridge.
std::string further_window_script(std::string_view panel_address, std::string_view bridge);

}  // namespace windows
