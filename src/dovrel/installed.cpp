// The platform's programs as the Windows uninstall registry lists them, read through PowerShell.
#include "dovrel/dovrel.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/text.h"

namespace dovrel {

namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The icon's file: quotes around it dropped and the ",index" behind it cut off.
std::string icon_file(std::string icon) {
  std::size_t first = icon.find_first_not_of('"');
  if (first == std::string::npos) return {};
  icon = icon.substr(first, icon.find_last_not_of('"') - first + 1);
  return icon.substr(0, icon.find(','));
}

}  // namespace

const std::string& installed_query_script() {
  static const std::string script =
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8;"
      "$r=@();"
      "foreach($root in @("
      "'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
      "'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
      "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*')){"
      "foreach($e in @(Get-ItemProperty -Path $root -ErrorAction SilentlyContinue)){"
      "if((([string]$e.Publisher)+' '+([string]$e.PSChildName)) -match '\u062A\u0644\u06CC\u0648|teliv'){"
      "$r+=[pscustomobject]@{"
      "key=[string]$e.PSChildName;"
      "name=[string]$e.DisplayName;"
      "version=[string]$e.DisplayVersion;"
      "location=[string]$e.InstallLocation;"
      "icon=[string]$e.DisplayIcon}}}};"
      "ConvertTo-Json -InputObject @($r) -Compress";
  return script;
}

std::optional<std::string> windows_parent(std::string_view path) {
  std::size_t n = path.size();
  std::size_t prefix = 0;
  if (n >= 2 && ascii_letter(path[0]) && path[1] == ':') {
    prefix = 2;  // a drive
  } else if (n >= 2 && separator(path[0]) && separator(path[1])) {
    prefix = 2;  // \\server\share
    while (prefix < n && !separator(path[prefix])) ++prefix;
    if (prefix < n) ++prefix;
    while (prefix < n && !separator(path[prefix])) ++prefix;
  }
  std::size_t root_end = prefix < n && separator(path[prefix]) ? prefix + 1 : prefix;
  std::size_t end = n;
  while (end > root_end && separator(path[end - 1])) --end;
  if (end == root_end) return std::nullopt;  // only a prefix or a root: no parent
  std::size_t last = end;
  while (last > root_end && !separator(path[last - 1])) --last;
  while (last > root_end && separator(path[last - 1])) --last;
  return std::string(path.substr(0, last));
}

nlohmann::json fill_location(nlohmann::json record) {
  if (!record.is_object()) return record;
  auto location = record.find("location");
  bool empty = location == record.end() || !location->is_string() || location->get_ref<const std::string&>().empty();
  auto icon = record.find("icon");
  if (!empty || icon == record.end() || !icon->is_string()) return record;
  if (auto parent = windows_parent(icon_file(icon->get<std::string>()))) record["location"] = *parent;
  return record;
}

nlohmann::json parse_installed(std::string_view output) {
  std::string text = platform::utf8_lossy(output);
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  auto parsed = nlohmann::json::parse(platform::trim_unicode(rest), nullptr, false);
  nlohmann::json answer = nlohmann::json::array();
  if (parsed.is_array()) {
    for (auto& record : parsed) answer.push_back(fill_location(std::move(record)));
  } else if (parsed.is_object()) {
    answer.push_back(fill_location(std::move(parsed)));
  }
  return answer;
}

platform::Result<nlohmann::json> dovrel_installed() {
  platform::SpawnOptions options;
  options.no_window = true;
  auto query = platform::powershell_command(installed_query_script(), platform::ExecutionPolicy::kBypass);
  auto ran = platform::run(query, options);
  if (!ran) return nlohmann::json::array();
  return parse_installed(ran->out);
}

}  // namespace dovrel
