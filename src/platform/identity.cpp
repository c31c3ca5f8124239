#include "platform/identity.h"

#include <glib.h>

#include <array>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace platform {

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error(os_error_text(ec.value()));
  return exe;
}

void set_app_user_model_id(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
  g_set_application_name(identifier.c_str());
}

namespace {

struct Language {
  std::string_view code;
  std::uint16_t primary;   // Windows primary language identifier
  std::uint16_t neutral;   // the usual sub-language for a bare code
};

// ISO 639-1 codes of the languages the platform's users are likeliest to run.
constexpr std::array<Language, 24> kLanguages{{
    {"ar", 0x01, 0x01}, {"zh", 0x04, 0x02}, {"cs", 0x05, 0x01}, {"da", 0x06, 0x01},
    {"de", 0x07, 0x01}, {"el", 0x08, 0x01}, {"en", 0x09, 0x01}, {"es", 0x0a, 0x03},
    {"fi", 0x0b, 0x01}, {"fr", 0x0c, 0x01}, {"he", 0x0d, 0x01}, {"hu", 0x0e, 0x01},
    {"it", 0x10, 0x01}, {"ja", 0x11, 0x01}, {"ko", 0x12, 0x01}, {"nl", 0x13, 0x01},
    {"pl", 0x15, 0x01}, {"pt", 0x16, 0x02}, {"ru", 0x19, 0x01}, {"sv", 0x1d, 0x01},
    {"tr", 0x1f, 0x01}, {"ur", 0x20, 0x01}, {"fa", 0x29, 0x01}, {"ps", 0x63, 0x01},
}};

}  // namespace

std::uint16_t language_id_of_locale(std::string_view locale) {
  auto end = locale.find_first_of("_.@-");
  auto code = locale.substr(0, end);
  for (auto& language : kLanguages)
    if (code == language.code) return std::uint16_t(language.neutral << 10 | language.primary);
  return 0;
}

std::uint16_t user_default_ui_language() {
  // GLib reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order; its first name is the
  // user's most preferred language ("C" when nothing is set).
  const gchar* const* names = g_get_language_names();
  if (names && names[0]) {
    if (auto id = language_id_of_locale(names[0])) return id;
  }
  return 0x0409;
}

}  // namespace platform
