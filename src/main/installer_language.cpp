#include "shell/installer_language.h"

#include <glib.h>

#include "platform/process.h"

namespace shell {

std::vector<std::string> installer_candidates(const std::optional<std::string>& publisher,
                                              std::string_view identifier) {
  std::vector<std::string> candidates;
  if (publisher) candidates.push_back(*publisher);
  auto first = identifier.find('.');
  if (first != std::string_view::npos) {
    auto rest = identifier.substr(first + 1);
    candidates.emplace_back(rest.substr(0, rest.find('.')));
  }
  return candidates;
}

std::string installer_key(std::string_view candidate, std::string_view product) {
  return "HKCU\\Software\\" + std::string(candidate) + "\\" + std::string(product);
}

std::optional<std::uint32_t> parse_reg_number(std::string_view output) {
  auto is_space = [](char c) { return g_ascii_isspace(c); };
  size_t end = output.size();
  while (end > 0 && is_space(output[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !is_space(output[begin - 1])) --begin;
  auto token = output.substr(begin, end - begin);
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::uint32_t(value);
}

std::string language_of_lcid(std::uint32_t lcid) {
  switch (lcid & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return "";
  }
}

std::string read_installer_language(const std::optional<std::string>& publisher,
                                    std::string_view identifier, std::string_view product,
                                    const RegRunner& run_reg) {
  for (auto& candidate : installer_candidates(publisher, identifier)) {
    auto output = run_reg({"reg", "query", installer_key(candidate, product), "/v", "Installer Language"});
    if (!output) continue;
    // The number is plain ASCII: bytes that are no valid text cannot be part of it.
    if (auto number = parse_reg_number(*output)) return language_of_lcid(*number);
  }
  return "";
}

std::optional<std::string> run_reg_program(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.no_window = true;
  auto result = platform::run(argv, options, std::chrono::seconds(10));
  if (!result) return std::nullopt;
  return std::move(result->out);
}

}  // namespace shell
