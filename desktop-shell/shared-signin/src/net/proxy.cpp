/*
 * Asks GLib which proxy to use for an address and rewrites the answer for libcurl.
 * system_proxy_for runs lookup under a time limit of two seconds, and lookup passes GLib's
 * candidates through curl_proxy. A missing, failed, late or unusable answer ends as nullopt, which
 * differs from the empty string for "direct".
 */
#include "proxy.h"

#include <gio/gio.h>

#include <string_view>

#include "../local/bounded.h"

namespace shared_signin::detail {
namespace {

constexpr std::chrono::milliseconds kLookupLimit{2000};

// GLib's proxy addresses in libcurl's spelling; GLib's SOCKS 5 proxy resolves names remotely.
std::optional<std::string> curl_proxy(std::string_view proxy) {
  if (proxy == "direct://") return std::string();
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http://", "http://"},     {"https://", "https://"},     {"socks5://", "socks5h://"},
      {"socks4a://", "socks4a://"}, {"socks4://", "socks4://"}, {"socks://", "socks5h://"},
  };
  for (const auto& [glib, curl] : kSchemes) {
    if (proxy.substr(0, glib.size()) == glib) {
      return std::string(curl) + std::string(proxy.substr(glib.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookup(const std::string& url, GCancellable* cancellable) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // GLib's stand-in resolver answers "direct" for everything without knowing: not an answer.
  if (!resolver || !g_proxy_resolver_is_supported(resolver)) return std::nullopt;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), cancellable, &error);
  if (!proxies) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  for (gchar** p = proxies; *p && !chosen; ++p) chosen = curl_proxy(*p);
  g_strfreev(proxies);
  return chosen;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  auto answer = run_bounded<std::optional<std::string>>(
      kLookupLimit, [url](GCancellable* cancellable) { return lookup(url, cancellable); });
  return answer ? *answer : std::nullopt;
}

}  // namespace shared_signin::detail
