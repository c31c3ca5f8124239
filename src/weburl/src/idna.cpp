// Domain to ASCII: UTS #46 non-transitional processing through libidn2.
//
// libidn2 also applies the IDNA2008 label rules (no symbols or emoji, hyphen rules), which are
// stricter than what the URL parser asks for. Labels that are plain ASCII therefore never go
// through it: they are lower-cased, as UTS #46 maps them, and only "xn--" labels are checked.
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "internal.h"
#include "platform/text.h"

namespace weburl::detail {
namespace {

// libidn2 cannot produce a label longer than this; longer input is refused before it is handed
// over, which also keeps the work for hostile input small.
constexpr std::size_t kMaxAceLabel = 63;
constexpr std::size_t kMaxUnicodeLabel = 1024;
// Domains that need IDNA processing are limited as a whole too (DNS allows 253 bytes), so that
// hostile input cannot make thousands of library calls: non-ASCII input, and ASCII forms that
// hold "xn--" labels.
constexpr std::size_t kMaxIdnaDomain = 4096;

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

// UTS #46 now maps U+1E9E (capital sharp s) to U+00DF; older libidn2 tables still give "ss".
// U+00DF is valid and stable under normalisation, so mapping it first gives the current answer.
std::string map_capital_sharp_s(const std::string& label) {
  static constexpr std::string_view kCapital = "\xE1\xBA\x9E";
  static constexpr std::string_view kSmall = "\xC3\x9F";
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    if (label.compare(i, kCapital.size(), kCapital) == 0) {
      out.append(kSmall);
      i += kCapital.size();
    } else {
      out.push_back(label[i++]);
    }
  }
  return out;
}

// UTS #46 mapping, normalisation and validation of one label, then its ASCII form. The input is
// non-empty, well-formed UTF-8 without label separators or NUL.
std::optional<std::string> idn2_label_to_ascii(const std::string& input) {
  const std::string label = map_capital_sharp_s(input);
  char* raw = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                     reinterpret_cast<std::uint8_t**>(&raw),
                     IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<char, IdnFree> out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_arabic_number(char32_t cp) {  // Bidi_Class AN among code points a label may hold
  return (cp >= 0x0660 && cp <= 0x0669) || cp == 0x066B || cp == 0x066C ||
         (cp >= 0x10E60 && cp <= 0x10E7E);
}

bool is_european_number(char32_t cp) {  // Bidi_Class EN that survive the mapping
  return (cp >= '0' && cp <= '9') || (cp >= 0x06F0 && cp <= 0x06F9);
}

// The bidi rule that libidn2 leaves out: a label must not mix Arabic-Indic digits (AN) with
// European or extended Arabic-Indic ones (EN).
bool mixes_number_kinds(std::u32string_view label) {
  bool arabic = false, european = false;
  for (const char32_t cp : label) {
    arabic = arabic || is_arabic_number(cp);
    european = european || is_european_number(cp);
  }
  return arabic && european;
}

// An "xn--" label (lower case) is valid when it decodes to a non-ASCII label that UTS #46 would
// encode back to exactly this text: a label already in mapped, NFC form and valid.
bool is_valid_ace_label(std::string_view label) {
  if (label.size() > kMaxAceLabel) return false;
  for (const char c : label) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  }
  const auto decoded = punycode_decode(label.substr(4));
  if (!decoded || decoded->empty()) return false;
  bool ascii_only = true;
  std::string utf8;
  for (const char32_t cp : *decoded) {
    ascii_only = ascii_only && cp < 0x80;
    platform::append_utf8(utf8, cp);
  }
  if (ascii_only || starts_with_ace_prefix(utf8) || mixes_number_kinds(*decoded)) return false;
  const auto again = idn2_label_to_ascii(utf8);
  return again && *again == label;
}

// Splits on "." and the three other full stops that UTS #46 maps to it.
template <typename Fn>
bool for_each_label(std::string_view domain, Fn&& fn) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= domain.size()) {
    std::size_t separator = 0;
    // Every separator begins with one of these bytes.
    while (i < domain.size() && domain[i] != '.' && domain[i] != '\xE3' && domain[i] != '\xEF') {
      ++i;
    }
    if (i == domain.size()) {
      separator = 0;
    } else if (domain[i] == '.') {
      separator = 1;
    } else if (domain.compare(i, 3, "\xE3\x80\x82") == 0 ||  // U+3002 ideographic full stop
               domain.compare(i, 3, "\xEF\xBC\x8E") == 0 ||  // U+FF0E fullwidth full stop
               domain.compare(i, 3, "\xEF\xBD\xA1") == 0) {  // U+FF61 halfwidth ideographic
      separator = 3;
    } else {
      ++i;
      continue;
    }
    if (!fn(domain.substr(start, i - start), i == domain.size())) return false;
    if (i == domain.size()) break;
    i += separator;
    start = i;
  }
  return true;
}

bool has_ace_label(std::string_view domain) {
  for (std::size_t start = 0; start < domain.size();) {
    const auto dot = std::min(domain.find('.', start), domain.size());
    if (starts_with_ace_prefix(domain.substr(start, dot - start))) return true;
    start = dot + 1;
  }
  return false;
}

bool append_ascii_label(std::string_view label, std::string& out) {
  const std::size_t begin = out.size();
  out.append(label);
  for (std::size_t i = begin; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
  if (starts_with_ace_prefix(label)) return is_valid_ace_label(std::string_view(out).substr(begin));
  return true;
}

bool append_unicode_label(std::string_view label, std::string& out) {
  if (label.size() > kMaxUnicodeLabel) return false;
  // Forbidden code points are looked for after mapping and normalisation (the host parser does
  // it on the result): "<" followed by U+0338 composes to U+226E, which is allowed. A NUL would
  // cut the C string short, and fails anyway.
  if (label.find('\0') != std::string_view::npos) return false;
  const auto ascii = idn2_label_to_ascii(std::string(label));
  if (!ascii) return false;
  // A label that maps to an "xn--" text (fullwidth letters, say) must still be a valid one; and
  // a mapping may in principle yield a dot, so every resulting label is looked at.
  std::size_t start = 0;
  while (start <= ascii->size()) {
    const auto dot = ascii->find('.', start);
    const std::string_view part =
        std::string_view(*ascii).substr(start, dot == std::string::npos ? std::string::npos
                                                                        : dot - start);
    if (starts_with_ace_prefix(part) && !is_valid_ace_label(part)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.append(*ascii);
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  if (is_ascii(domain)) {
    // The common case: lower-casing is all UTS #46 does to ASCII, "xn--" labels aside.
    out.assign(domain);
    ascii_lowercase(out);
    const bool too_long = out.size() > kMaxIdnaDomain;
    for (std::size_t start = 0; start < out.size();) {
      const auto dot = std::min(out.find('.', start), out.size());
      const std::string_view label = std::string_view(out).substr(start, dot - start);
      if (starts_with_ace_prefix(label) && (too_long || !is_valid_ace_label(label))) {
        return std::nullopt;
      }
      start = dot + 1;
    }
    return out;
  }
  if (domain.size() > kMaxIdnaDomain) return std::nullopt;
  const bool ok = for_each_label(domain, [&](std::string_view label, bool last) {
    bool fine = true;
    if (!label.empty()) fine = is_ascii(label) ? append_ascii_label(label, out)
                                               : append_unicode_label(label, out);
    if (!last) out.push_back('.');
    return fine;
  });
  if (!ok) return std::nullopt;
  // The same limit as for ASCII input above, so that the result reads back as itself.
  if (out.size() > kMaxIdnaDomain && has_ace_label(out)) return std::nullopt;
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint32_t kMax = 0xFFFFFFFF;
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  const auto digit_value = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return std::uint32_t(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return std::uint32_t(c - 'a');
    if (c >= 'A' && c <= 'Z') return std::uint32_t(c - 'A');
    return kBase;
  };

  std::u32string out;
  const auto delimiter = input.rfind('-');
  std::size_t in = 0;
  // A delimiter with nothing before it is not one (RFC 3492, 6.2): "-abc" fails as a digit.
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out.push_back(char32_t(input[j]));
    }
    in = delimiter + 1;
  }
  std::uint32_t n = 0x80, i = 0, bias = 72;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const std::uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = std::uint32_t(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, char32_t(n));
    ++i;
  }
  return out;
}

}  // namespace weburl::detail
