// The framework answers with the platform's value-or-error type.
#pragma once

#include "platform/result.h"

namespace tether {

using platform::Error;
using platform::error;
using platform::Result;

}  // namespace tether
