// The basic URL parser for absolute URLs (no base URL, no state override) and the serialiser.
//
// The state machine runs over UTF-8 bytes rather than code points. That is equivalent: every
// delimiter is ASCII, and every byte of a non-ASCII code point is in every percent-encode set.
#include "weburl/url.h"

#include "internal.h"
#include "platform/text.h"

namespace weburl {
namespace {

using namespace detail;

// Turns an absolute URL into its parts and one normalised string, or into nothing when parsing
// fails. parse() cleans the input, Parser walks it state by state and fills a Record, and to_url()
// joins that into href before moving the parts out. Each round of Parser::run() gives the current
// state the byte at p_, or kEof past the end; a state that leaves its byte to the next one steps
// p_ back. buffer_ carries unfinished text between rounds and is normally emptied on a change of
// state, as leftovers would join the next piece.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Default port of a special scheme, -1 for file and for every other scheme.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts both "C:" and "C|". path() rewrites the second form to the first, which is why
// is_normalized_drive_segment looks for ':' alone.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The cast matters where char is signed: without it a byte such as 0xC3 would be negative and be
// trimmed like a control.
constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Ill-formed UTF-8 reads as U+FFFD (first: the bytes decode to text before the parser sees
// them); then leading and trailing C0 controls and spaces go, and tabs and newlines everywhere.
// Answers a view of `input` when nothing changes, else of `storage`.
std::string_view clean_input(std::string_view input, std::string& storage) {
  if (!is_ascii(input) && !platform::is_valid_utf8(input)) {
    storage = platform::utf8_lossy(input);
    input = storage;
  }
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  bool has_tab_or_newline = false;
  for (const char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
  if (!has_tab_or_newline) return input;
  // `input` may already be a view of `storage`, so the filtered copy is built apart and moved in
  // only once reading is done.
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) out.push_back(c);
  }
  storage = std::move(out);
  return storage;
}

// The URL record while it is built. The path is kept serialised: each segment preceded by "/",
// so the empty list is "" and the list of one empty segment is "/".
struct Record {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_normalized_drive_segment(std::string_view path) {
  return path.size() == 3 && path[0] == '/' &&
         is_ascii_alpha(static_cast<unsigned char>(path[1])) && path[2] == ':';
}

// Drops the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes "". In a
// file URL a path that is just a drive, such as "/C:", stays, so ".." cannot climb above the
// drive.
void shorten_path(Record& url) {
  if (url.scheme == "file" && is_normalized_drive_segment(url.path)) return;
  const auto slash = url.path.rfind('/');
  if (slash != std::string::npos) url.path.erase(slash);
}

class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input) {}

  std::optional<Record> run();

 private:
  // Bytes come back as 0 to 255, so 0xFF is never mistaken for kEof. An index outside the input is
  // allowed, which lets callers look ahead at p_ + 1 without a check of their own.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(in_[std::size_t(i)]) : kEof;
  }
  std::ptrdiff_t size() const { return std::ptrdiff_t(in_.size()); }
  // The bytes from the current one up to (not including) the first for which `stop` holds.
  // The state machine handles such a run byte by byte the same way; taking it whole is faster.
  template <typename Stop>
  std::string_view run_until(Stop stop) const {
    // At the end of the input this gives an empty run, since substr accepts a start equal to the
    // size; the state then handles kEof itself.
    std::size_t end = std::size_t(p_);
    while (end < in_.size() && !stop(in_[end])) ++end;
    return in_.substr(std::size_t(p_), end - std::size_t(p_));
  }
  // Consumes `run` so that the next round of the loop sees the byte after it.
  void skip(std::string_view run) { p_ += std::ptrdiff_t(run.size()) - 1; }
  // Depends on url_.special, which scheme() sets before any state that calls this. A backslash
  // ends the authority of an http URL but not that of a non-special scheme.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\');
  }
  bool ends_segment(char c) const { return ends_authority(static_cast<unsigned char>(c)); }

  bool scheme_start(int c);
  bool scheme(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  bool file_host(int c);
  void path_start(int c);
  void path(int c);

  std::string_view in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::kSchemeStart;
  Record url_;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across several '@' signs, so that a ':' after the first one counts as password text
  // even when it comes in a later piece.
  bool password_token_seen_ = false;
};

std::optional<Record> Parser::run() {
  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart:
        ok = scheme_start(c);
        break;
      case State::kScheme:
        ok = scheme(c);
        break;
      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        break;
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          // For "a:/b" scheme() has already consumed the slash. It is not lost: path() writes a
          // "/" in front of each segment it stores.
          state_ = State::kPath;
          --p_;
        }
        break;
      case State::kAuthority:
        if (const auto run = run_until([this](char ch) { return ch == '@' || ends_segment(ch); });
            !run.empty()) {
          buffer_.append(run);
          skip(run);
        } else {
          ok = authority(c);
        }
        break;
      case State::kHost:
        if (const auto run = run_until([this](char ch) {
              return ch == ':' || ch == '[' || ch == ']' || ends_segment(ch);
            });
            !run.empty()) {
          buffer_.append(run);
          skip(run);
        } else {
          ok = host(c);
        }
        break;
      case State::kPort:
        ok = port(c);
        break;
      case State::kFile:
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;
      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;
      case State::kFileHost:
        ok = file_host(c);
        break;
      case State::kPathStart:
        path_start(c);
        break;
      case State::kPath:
        if (const auto run = run_until([this](char ch) { return ends_segment(ch); });
            !run.empty()) {
          percent_encode(run, kPathSet, buffer_);
          skip(run);
        } else {
          path(c);
        }
        break;
      case State::kOpaquePath:
        if (const auto run = run_until([](char ch) { return ch == '?' || ch == '#' || ch == ' '; });
            !run.empty()) {
          percent_encode(run, kC0ControlSet, url_.path);
          skip(run);
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded, so that the path still ends
          // the same way once they are taken off.
          const int next = at(p_ + 1);
          // With two spaces before a '?', the first sees another space and stays as it is, and the
          // second becomes "%20".
          url_.path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          percent_encode(static_cast<unsigned char>(c), kC0ControlSet, url_.path);
        }
        break;
      case State::kQuery:
        if (const auto run = run_until([](char ch) { return ch == '#'; }); !run.empty()) {
          percent_encode(run, url_.special ? kSpecialQuerySet : kQuerySet, *url_.query);
          skip(run);
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          percent_encode(static_cast<unsigned char>(c), url_.special ? kSpecialQuerySet : kQuerySet,
                         *url_.query);
        }
        break;
      case State::kFragment:
        if (const auto run = run_until([](char) { return false; }); !run.empty()) {
          percent_encode(run, kFragmentSet, *url_.fragment);
          skip(run);
        }
        break;
    }
    if (!ok) return std::nullopt;
    if (p_ >= size()) break;
  }
  return std::move(url_);
}

bool Parser::scheme_start(int c) {
  // Without a base URL, anything that does not begin with a scheme fails.
  if (!is_ascii_alpha(c)) return false;
  buffer_.push_back(ascii_lower(char(c)));
  state_ = State::kScheme;
  return true;
}

bool Parser::scheme(int c) {
  if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(ascii_lower(char(c)));
    return true;
  }
  if (c != ':') return false;
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  url_.special = is_special_scheme(url_.scheme);
  if (url_.scheme == "file") {
    state_ = State::kFile;
  } else if (url_.special) {
    state_ = State::kSpecialAuthoritySlashes;
  } else if (at(p_ + 1) == '/') {
    state_ = State::kPathOrAuthority;
    ++p_;
  } else {
    url_.opaque_path = true;
    state_ = State::kOpaquePath;
  }
  return true;
}

bool Parser::authority(int c) {
  if (c == '@') {
    // Another '@' shows that the previous one belonged to the credentials. The "%40" put in for it
    // survives the encoding below because '%' is not in kUserinfoSet: "a@b@h" gives the username
    // "a%40b".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (const char ch : buffer_) {
      // Just the first ':' separates name and password, and it is stored in neither. Later ones
      // are encoded: "u:p:q@h" gives the password "p%3Aq".
      if (ch == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode(static_cast<unsigned char>(ch), kUserinfoSet,
                     password_token_seen_ ? url_.password : url_.username);
    }
    buffer_.clear();
    return true;
  }
  if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    p_ -= std::ptrdiff_t(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
    return true;
  }
  buffer_.push_back(char(c));
  return true;
}

bool Parser::host(int c) {
  // Within brackets a ':' is part of the address: in "[::1]:80" only the last one starts the port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    auto parsed = parse_host(buffer_, !url_.special);
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPort;
    return true;
  }
  if (ends_authority(c)) {
    --p_;
    // An empty host is refused here for special schemes only; for the others the empty text goes
    // on to parse_host.
    if (url_.special && buffer_.empty()) return false;
    auto parsed = parse_host(buffer_, !url_.special);
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPathStart;
    return true;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_.push_back(char(c));
  return true;
}

bool Parser::port(int c) {
  if (is_ascii_digit(c)) {
    buffer_.push_back(char(c));
    return true;
  }
  if (!ends_authority(c)) return false;
  if (!buffer_.empty()) {
    unsigned long value = 0;
    for (const char d : buffer_) {
      value = value * 10 + unsigned(d - '0');
      // Tested after each digit, so value never exceeds 655359 and cannot overflow however long
      // the text is. Leading zeros do not count against the limit: "0080" is 80.
      if (value > 65535) return false;
    }
    if (int(value) == default_port(url_.scheme)) {
      url_.port.reset();
    } else {
      url_.port = std::uint16_t(value);
    }
    buffer_.clear();
  }
  state_ = State::kPathStart;
  --p_;
  return true;
}

bool Parser::file_host(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(char(c));
    return true;
  }
  --p_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/" names a drive, not a host; the buffer becomes the first path segment.
    state_ = State::kPath;
    return true;
  }
  if (buffer_.empty()) {
    url_.host.emplace();
    state_ = State::kPathStart;
    return true;
  }
  auto parsed = parse_host(buffer_, false);
  if (!parsed) return false;
  if (*parsed == "localhost") parsed->clear();
  url_.host = std::move(*parsed);
  buffer_.clear();
  state_ = State::kPathStart;
  return true;
}

void Parser::path_start(int c) {
  if (url_.special) {
    state_ = State::kPath;
    // A slash is consumed because path() writes its own; any other byte, or kEof, is left for
    // kPath to read. A special URL therefore never ends up with an empty path.
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    url_.query.emplace();
    state_ = State::kQuery;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::kFragment;
  } else if (c != kEof) {
    state_ = State::kPath;
    if (c != '/') --p_;
  }
}

void Parser::path(int c) {
  const bool slash = c == '/' || (url_.special && c == '\\');
  if (!(c == kEof || slash || c == '?' || c == '#')) {
    percent_encode(static_cast<unsigned char>(c), kPathSet, buffer_);
    return;
  }
  // The buffer is already percent-encoded at this point, but kPathSet leaves '%' and '.' alone, so
  // "%2E" is still recognised as a dot.
  if (is_double_dot(buffer_)) {
    shorten_path(url_);
    // A dot segment at the very end leaves an empty last segment: "/a/b/.." becomes "/a/". When a
    // slash follows, as in "/a/b/../c", the next segment brings its own "/" and adding one here
    // would double it.
    if (!slash) url_.path.push_back('/');
  } else if (is_single_dot(buffer_)) {
    if (!slash) url_.path.push_back('/');
  } else {
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path.push_back('/');
    url_.path.append(buffer_);
  }
  buffer_.clear();
  if (c == '?') {
    url_.query.emplace();
    state_ = State::kQuery;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::kFragment;
  }
}

Url to_url(Record&& record) {
  Url url;
  std::string& href = url.href;
  href.reserve(record.scheme.size() + record.path.size() + 32 +
               (record.host ? record.host->size() : 0) +
               (record.query ? record.query->size() : 0) +
               (record.fragment ? record.fragment->size() : 0));
  href.append(record.scheme).push_back(':');
  if (record.host) {
    href.append("//");
    if (!record.username.empty() || !record.password.empty()) {
      href.append(record.username);
      if (!record.password.empty()) href.append(":").append(record.password);
      href.push_back('@');
    }
    href.append(*record.host);
    if (record.port) href.append(":").append(std::to_string(*record.port));
  } else if (!record.opaque_path && record.path.size() > 1 && record.path[0] == '/' &&
             record.path[1] == '/') {
    // Without this, a path beginning with an empty segment would read back as an authority.
    href.append("/.");
  }
  href.append(record.path);
  if (record.query) href.append("?").append(*record.query);
  if (record.fragment) href.append("#").append(*record.fragment);

  // The moves come after href is complete, since they leave the record's strings in an unspecified
  // state. The "/." guard goes into href alone; path keeps its plain form, such as "//x".
  url.scheme = std::move(record.scheme);
  url.username = std::move(record.username);
  url.password = std::move(record.password);
  url.host = std::move(record.host);
  url.port = record.port;
  url.path = std::move(record.path);
  url.query = std::move(record.query);
  url.fragment = std::move(record.fragment);
  return url;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<Url> parse(std::string_view input) {
  // Has to outlive the parser, which holds a view that may point into it. The record owns its
  // strings, so the result does not depend on it.
  std::string storage;
  auto record = Parser(clean_input(input, storage)).run();
  if (!record) return std::nullopt;
  return to_url(std::move(*record));
}

}  // namespace weburl
