#include "commands/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace commands {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace commands
