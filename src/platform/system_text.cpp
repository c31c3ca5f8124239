#include "platform/system_text.h"

#include <algorithm>

namespace platform {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool any_holds_nul(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return holds_nul(t); });
}

std::string nul_refusal(std::string_view what) {
  return std::string(what) + " holds a NUL character";
}

}  // namespace platform
