// The speech commands: tts_available, tts_speak, tts_stop.
#pragma once

#include "commands/command.h"

namespace shell {

void add_speech_commands(CommandTable& table);

}  // namespace shell
