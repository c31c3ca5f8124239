// Everything of the shared sign-in library.
#pragma once

#include "shared_signin/client.h"
#include "shared_signin/errors.h"
#include "shared_signin/folder.h"
#include "shared_signin/record.h"
#include "shared_signin/result.h"
#include "shared_signin/signin.h"
#include "shared_signin/switch.h"
#include "shared_signin/text.h"
#include "shared_signin/url.h"
#include "shared_signin/vault.h"
