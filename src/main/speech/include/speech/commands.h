// The speech commands: tts_available, tts_speak, tts_stop.
#pragma once

#include "commands/command.h"

namespace speech {

void add_commands(commands::CommandTable& table);

}  // namespace speech
