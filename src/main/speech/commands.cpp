// The speech commands: whether an engine is there, speak a text, silence the engine.
#include "speech/commands.h"

#include "commands/args.h"
#include "speech/speech.h"

namespace speech {

namespace {

using commands::answering;
using commands::Args;
using commands::Command;
using commands::Form;
using platform::Result;
using tether::Json;

Result<Json> tts_available(tether::App&, tether::Request&) { return Json(tts_engine_cached()); }

Result<Json> tts_speak(tether::App&, tether::Request& request) {
  Args args("tts_speak", request.payload);
  auto text = args.string("text");
  if (!text) return std::move(text).take_error();
  auto lang = args.optional_string("lang");
  if (!lang) return std::move(lang).take_error();
  auto rate = args.optional_number("rate");
  if (!rate) return std::move(rate).take_error();

  auto spoken = speak_text(*text, *lang, rate->has_value() ? to_float32(**rate) : 1.0f);
  if (!spoken) return std::move(spoken).take_error();
  return Json(nullptr);
}

Result<Json> tts_stop(tether::App&, tether::Request&) {
  stop_speech();
  return Json(nullptr);
}

}  // namespace

void add_commands(commands::CommandTable& table) {
  table.emplace("tts_available", Command{Form::Sync, answering(tts_available)});
  table.emplace("tts_speak", Command{Form::Sync, answering(tts_speak)});
  table.emplace("tts_stop", Command{Form::Sync, answering(tts_stop)});
}

}  // namespace speech
