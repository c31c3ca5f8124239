#include "remote/remote.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/identity.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "platform/text.h"

namespace remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRemote = "not the remote-desktop app";
constexpr std::string_view kNoEngine = "engine not installed";

std::optional<fs::path> own_folder() {
  auto exe = platform::own_executable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

bool regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Secrets handed to a child are overwritten before their memory is given back.
struct Wiped {
  std::string text;
  ~Wiped() { ::explicit_bzero(text.data(), text.size()); }
};

platform::Result<nlohmann::json> run_powershell(const std::string& script, std::vector<std::string> env) {
  platform::SpawnOptions options;
  options.no_window = true;
  options.env = std::move(env);
  auto ran = platform::run(platform::powershell_command(script), options);
  for (auto& entry : options.env) ::explicit_bzero(entry.data(), entry.size());
  if (!ran) return std::move(ran).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace

bool is_remote_desktop_build(std::string_view panel) {
  return panel.find("app/remote-desktop") != std::string_view::npos;
}

std::optional<fs::path> find_remote_engine() {
  std::vector<fs::path> candidates;
  if (auto folder = own_folder()) candidates.push_back(*folder / "engine" / "telivremotedesktop.exe");
  for (const char* var : {"ProgramFiles", "ProgramW6432"}) {
    if (const char* dir = std::getenv(var)) {
      candidates.push_back(fs::path(dir) / "TelivRemoteDesktop" / "TelivRemoteDesktop.exe");
      candidates.push_back(fs::path(dir) / "TelivRemoteDesktop" / "telivremotedesktop.exe");
    }
  }
  for (const auto& candidate : candidates) {
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

platform::Result<std::string> run_engine(const fs::path& engine, const std::string& flag) {
  platform::SpawnOptions options;
  options.no_window = true;
  auto ran = platform::run({engine.string(), flag}, options);
  if (!ran) return std::move(ran).take_error();
  return std::string(platform::trim_unicode(platform::utf8_lossy(ran->out)));
}

nlohmann::json parse_engine_info(std::string_view output) {
  std::string_view line = "{}";
  std::size_t begin = 0;
  while (begin <= output.size()) {
    std::size_t end = output.find('\n', begin);
    std::string_view candidate = output.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (candidate.ends_with('\r')) candidate.remove_suffix(1);
    // Leading white space is ignored; the line must then begin with a brace.
    std::string_view content = platform::trim_unicode(candidate);
    if (!content.empty() && content.front() == '{') {
      line = candidate;
      break;
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  auto info = nlohmann::json::parse(line, nullptr, false);
  if (!info.is_object()) info = nlohmann::json::object();
  info["installed"] = true;
  auto service = info.find("service");
  if (service == info.end() || !(service->is_boolean() && service->get<bool>())) info["id"] = nullptr;
  return info;
}

bool password_acceptable(std::string_view password) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < password.size(); ++characters) i += platform::utf8_character_length(password.substr(i));
  return characters >= 8 && password.size() <= 128 && password.find('"') == std::string_view::npos &&
         password.find('\'') == std::string_view::npos;
}

std::string windows_quote_argument(std::string_view arg) {
  // Backslashes are literal except in a run before a double quote, where they pair up; so the
  // run before the closing quote is doubled and a quote inside is escaped.
  std::string out;
  out.reserve(arg.size() * 2 + 2);  // no reallocation leaves copies behind
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

const std::string& set_password_script() {
  static const std::string script =
      "$ErrorActionPreference='Stop';"
      "$engine=$env:TELIV_RD_ENGINE;$secret=$env:TELIV_RD_SECRET;"
      "Remove-Item Env:TELIV_RD_ENGINE,Env:TELIV_RD_SECRET;"
      "Start-Process -FilePath $engine -ArgumentList @('--password',$secret) -Verb RunAs "
      "-WindowStyle Hidden -Wait";
  return script;
}

const std::string& install_service_script() {
  static const std::string script =
      "$ErrorActionPreference='Stop';"
      "$engine=$env:TELIV_RD_ENGINE;Remove-Item Env:TELIV_RD_ENGINE;"
      "Start-Process -FilePath $engine -ArgumentList @('--install-service') -Verb RunAs "
      "-WindowStyle Hidden";
  return script;
}

platform::Result<nlohmann::json> rd_info(std::string_view panel) {
  if (!is_remote_desktop_build(panel)) return platform::error(std::string(kNotRemote));
  auto engine = find_remote_engine();
  if (!engine) return nlohmann::json{{"installed", false}};
  auto output = run_engine(*engine, "--teliv-info");
  if (!output) return std::move(output).take_error();
  return parse_engine_info(*output);
}

platform::Result<nlohmann::json> rd_new_password(std::string_view panel) {
  if (!is_remote_desktop_build(panel)) return platform::error(std::string(kNotRemote));
  auto engine = find_remote_engine();
  if (!engine) return platform::error(std::string(kNoEngine));
  auto output = run_engine(*engine, "--teliv-new-password");
  if (!output) return std::move(output).take_error();
  return nlohmann::json(nullptr);
}

platform::Result<nlohmann::json> rd_set_password(const std::string& password, std::string_view panel) {
  if (!is_remote_desktop_build(panel)) return platform::error(std::string(kNotRemote));
  // The engine would read the password up to the NUL only: another password than the page's.
  if (platform::holds_nul(password)) return platform::error(platform::nul_refusal("password"));
  if (!password_acceptable(password)) return platform::error("bad password");
  auto engine = find_remote_engine();
  if (!engine) return platform::error(std::string(kNoEngine));
  Wiped quoted{windows_quote_argument(password)};
  Wiped secret{"TELIV_RD_SECRET="};
  secret.text += quoted.text;
  return run_powershell(set_password_script(), {"TELIV_RD_ENGINE=" + engine->string(), secret.text});
}

platform::Result<nlohmann::json> rd_start(std::string_view panel) {
  if (!is_remote_desktop_build(panel)) return platform::error(std::string(kNotRemote));
  auto engine = find_remote_engine();
  if (!engine) return platform::error(std::string(kNoEngine));
  return run_powershell(install_service_script(), {"TELIV_RD_ENGINE=" + engine->string()});
}

}  // namespace remote
