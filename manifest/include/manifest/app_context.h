// The shell's compiled-in application context: identity, icons, start page, permissions and
// the capability that grants them.
#pragma once

#include <span>
#include <string_view>

#include "platform/result.h"
#include "tether/context.h"

namespace manifest {

// Every command a page may call on the shell, in ascending order.
std::span<const std::string_view> command_names();

// The compiled-in front-end files: "/index.html", stored Brotli-compressed.
tether::AssetTable compiled_assets();

// Assembles the whole context from compiled-in data; the result is the same on every run.
// `page_api_script` is the framework's page-side API, the one entry of page_api_scripts; its
// bytes must outlive the context. Fails only on a fault in the compiled-in data.
platform::Result<tether::AppContext> build_app_context(tether::AssetTable assets,
                                                       std::string_view page_api_script);

}  // namespace manifest
