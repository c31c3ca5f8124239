// Runs of the speech engine: the probe, the cancel and the speech itself.
#include <chrono>

#include "platform/process.h"
#include "platform/system_text.h"
#include "speech/speech.h"

namespace speech {

namespace {

// The probe and the cancel run on the main thread; an engine that hangs must not freeze the
// windows, so both are bounded.
constexpr std::chrono::milliseconds kEngineWait{5000};

void cancel_speech() { (void)platform::run(cancel_command(), {}, kEngineWait); }

}  // namespace

bool find_tts_engine() {
  auto probe = platform::run({"which", std::string(kSpeechEngine)}, {}, kEngineWait);
  return probe && !probe->timed_out && probe->exit_code == 0;
}

bool tts_engine_cached() {
  static const bool found = find_tts_engine();
  return found;
}

void stop_speech() {
  if (find_tts_engine()) cancel_speech();
}

platform::Result<void> speak_text(std::string_view text, const std::optional<std::string>& lang,
                                  float rate) {
  if (!find_tts_engine()) return platform::error("no tts backend");
  std::string kept = kept_speech_text(text);
  if (is_blank_text(kept)) return {};
  // Refused before the cancel, so that a refused call leaves the speech in progress alone.
  if (platform::holds_nul(kept)) return platform::error(platform::nul_refusal("text"));
  if (lang && platform::holds_nul(speech_language(*lang)))
    return platform::error(platform::nul_refusal("lang"));
  cancel_speech();
  platform::SpawnOptions options;
  options.inherit_stdin = true;
  options.discard_output = true;
  auto started = platform::spawn_detached(speak_command(kept, lang, rate), options);
  if (!started) return std::move(started).take_error();
  return {};
}

}  // namespace speech
