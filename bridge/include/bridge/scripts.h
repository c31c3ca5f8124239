// Texts compiled into the shell: the desktop bridge script and the offline gate page.
//
// desktop_bridge_script(): the page script that every shell window gets as its initialization
// script, after the lines that set window.__TL_PANEL_URL (and window.__TL_BOOT_LANG in the main
// window). Use script_string_literal() below to write those values.
//
// offline_gate_template(): the offline gate page, UTF-8 HTML with three placeholders:
//   {0}  the window title, HTML-escaped; it occurs twice (the title element and the heading);
//   {1}  the error line ("کدِ خطا · error " and the status, see offline_gate_error_line), HTML-escaped;
//   {2}  the retry address as one complete JavaScript string literal, quotes included, exactly as
//        script_string_literal() writes it. It stands in a script element as `var retryUrl = {2};`.
//        The address itself is NOT HTML-escaped there (script text is not entity-decoded, so
//        "&amp;" would stay "&amp;").
// HTML escaping replaces, in this order, "&" by "&amp;", "<" by "&lt;", ">" by "&gt;" and the
// double quote by "&quot;"; the single quote stays.
// The string literal is a double quote, the text with these replacements, and a double quote:
//   backslash -> \\        double quote -> \"
//   "<" -> \u003c   ">" -> \u003e   "&" -> \u0026        (no "</script>" or "<!--" can form)
//   bytes 0x00-0x1F and 0x7F -> \u00XX (lower-case hex)  U+2028 -> \u2028   U+2029 -> \u2029
// every other byte is copied unchanged (UTF-8 passes through). The script's variable then holds
// exactly the address, and no character of it can end the string or the script element.
// Placeholders are replaced in one pass from left to right: inserted text is never scanned again,
// so a title that contains "{1}" stays as it is. fill_offline_gate() implements this contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

std::string_view desktop_bridge_script();
std::string_view offline_gate_template();

// "&", "<", ">" and '"' replaced by their entities, in that order.
std::string html_escape(std::string_view text);

// A double-quoted JavaScript string literal that evaluates to exactly `text`, safe inside an HTML
// script element and valid as a JSON string.
std::string script_string_literal(std::string_view text);

// "کدِ خطا · error " followed by the status as a signed decimal number.
std::string offline_gate_error_line(std::int64_t status);

// The offline gate page for one failed navigation.
std::string fill_offline_gate(std::string_view title, std::string_view error_line,
                              std::string_view retry_address);

}  // namespace bridge
