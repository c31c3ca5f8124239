// Text read aloud by the speech engine `spd-say`, a program outside the shell.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace speech {

// The only engine the shell knows, started by name through PATH.
inline constexpr std::string_view kSpeechEngine = "spd-say";
// Longest text handed to the engine, in Unicode characters.
inline constexpr std::size_t kMaxSpokenChars = 400;

// ---- Rules, without processes ----------------------------------------------------------------

// The first kMaxSpokenChars characters of UTF-8 `text` (a byte that starts no valid sequence
// counts as one character).
std::string kept_speech_text(std::string_view text);
// True when `text` holds nothing but Unicode white space.
bool is_blank_text(std::string_view text);
// A JSON number as the nearest single-precision float.
float to_float32(double value);
// The engine's rate, -90 to 100, for a page's rate (1.0 is the normal rate).
int speech_rate(float rate);
// The part of a language tag before its first "-" or "_" ("fa-IR" gives "fa").
std::string speech_language(std::string_view lang);

// The engine's arguments for speaking `kept_text`. "--" ends the options so that a text that
// begins with "-" is spoken, not read as a switch.
std::vector<std::string> speak_command(std::string_view kept_text,
                                       const std::optional<std::string>& lang, float rate);
// The engine's cancel of all speech in progress.
std::vector<std::string> cancel_command();

// ---- The engine ------------------------------------------------------------------------------

// Whether `which spd-say` finds the engine; probed afresh on every call.
bool find_tts_engine();
// find_tts_engine() as the first call in this process found it; never probed again.
bool tts_engine_cached();
// Silences the engine when there is one; its failures are ignored.
void stop_speech();
// Speaks `text` without waiting for the engine: "no tts backend" without an engine, "text holds
// a NUL character" or "lang holds a NUL character" when what the engine would get holds one
// (nothing is started or cancelled then), the start error's text when the engine cannot be
// started.
platform::Result<void> speak_text(std::string_view text, const std::optional<std::string>& lang,
                                  float rate);

}  // namespace speech
