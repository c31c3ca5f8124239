#include "shell/dispatch.h"
#include "shell/setup.h"

namespace shell {
}  // namespace shell
