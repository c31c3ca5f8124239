// How a sign-in operation gets its context: the shell builds the shipped one, tests one aimed at
// a service of their own.
#pragma once

#include <functional>

#include "shared_signin/signin.h"

namespace signin {

using ContextFactory = std::function<shared_signin::SharedSignin()>;

}  // namespace signin
