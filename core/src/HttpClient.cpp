#include "HttpClient.h"

#include <arpa/inet.h>
#include <strings.h>
#include <uriparser/Uri.h>

#include <date/date.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace vumo::http {
namespace {

// One parsed address; uriparser's ranges point into `text`, which it owns.
class ParsedURI {
 public:
  explicit ParsedURI(std::string_view text) : text_(text) {
    const char* error = nullptr;
    parsed_ = text.find('\0') == std::string_view::npos &&
              uriParseSingleUriA(&uri_, text_.c_str(), &error) == URI_SUCCESS;
  }
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed_) {
      uriFreeUriMembersA(&uri_);
    }
  }

  bool parsed() const { return parsed_; }
  UriUriA& uri() { return uri_; }
  const UriUriA& uri() const { return uri_; }

 private:
  std::string text_;
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string text(const UriTextRangeA& range) {
  return range.first == nullptr ? std::string() : std::string(range.first, range.afterLast);
}

std::string lowered(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return value;
}

struct ParsedURL {
  std::string scheme;  // lower case
  bool hasUserInfo = false;
  bool hasQueryOrFragment = false;
  bool loopback = false;
};

// Absolute addresses with a host only, as the service's base and requests are.
std::optional<ParsedURL> parse(std::string_view address) {
  const ParsedURI parsed(address);
  if (!parsed.parsed()) {
    return std::nullopt;
  }
  const UriUriA& uri = parsed.uri();
  ParsedURL url;
  url.scheme = lowered(text(uri.scheme));
  const std::string host = text(uri.hostText);
  if (url.scheme.empty() || (host.empty() && uri.hostData.ip6 == nullptr && uri.hostData.ip4 == nullptr)) {
    return std::nullopt;
  }
  url.hasUserInfo = uri.userInfo.first != nullptr;
  url.hasQueryOrFragment = uri.query.first != nullptr || uri.fragment.first != nullptr;
  if (uri.hostData.ip4 != nullptr) {
    url.loopback = uri.hostData.ip4->data[0] == 127;
  } else if (uri.hostData.ip6 != nullptr) {
    url.loopback = std::memcmp(uri.hostData.ip6->data, &in6addr_loopback, sizeof in6addr_loopback) == 0;
  } else {
    url.loopback = strcasecmp(host.c_str(), "localhost") == 0;
  }
  return url;
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The three forms HTTP dates take: IMF-fixdate, the obsolete RFC 850 form and asctime's.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view value) {
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::istringstream in{std::string(value)};
    date::sys_seconds instant;
    in >> date::parse(format, instant);
    if (!in.fail() && in.peek() == std::char_traits<char>::eof()) {
      return instant;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  if (value.empty() || value.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range) {
      return std::chrono::seconds::max();  // longer than anyone waits
    }
    return end == value.data() + value.size() ? std::optional(std::chrono::seconds(seconds)) : std::nullopt;
  }
  const auto date = httpDate(value);
  if (!date) {
    return std::nullopt;
  }
  const auto wait = std::chrono::floor<std::chrono::seconds>(*date - now);
  return std::max(std::chrono::seconds(0), wait);
}

bool isWebURL(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && isWebScheme(parsed->scheme);
}

bool isAcceptableServiceURL(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed || parsed->hasUserInfo || parsed->hasQueryOrFragment) {
    return false;
  }
  return parsed->scheme == "https" || (parsed->scheme == "http" && parsed->loopback);
}

bool isPlainRemote(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && parsed->scheme == "http" && !parsed->loopback;
}

std::optional<std::string> withQueryItem(const std::string& url, std::string_view name,
                                         std::string_view value) {
  if (!parse(url) || value.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  ParsedURI parsed(url);
  UriUriA& uri = parsed.uri();
  uri.query = {nullptr, nullptr};
  uri.fragment = {nullptr, nullptr};
  int length = 0;
  if (uriToStringCharsRequiredA(&uri, &length) != URI_SUCCESS) {
    return std::nullopt;
  }
  std::string bare(static_cast<std::size_t>(length) + 1, '\0');
  if (uriToStringA(bare.data(), &uri, length + 1, nullptr) != URI_SUCCESS) {
    return std::nullopt;
  }
  bare.resize(std::strlen(bare.c_str()));
  // Everything but the unreserved characters is escaped, a space as %20:
  // servers differ on whether "+" in a query means a space.
  std::string escaped(value.size() * 3 + 1, '\0');
  const char* end =
      uriEscapeExA(value.data(), value.data() + value.size(), escaped.data(), URI_FALSE, URI_FALSE);
  escaped.resize(static_cast<std::size_t>(end - escaped.data()));
  return bare + "?" + std::string(name) + "=" + escaped;
}

}  // namespace vumo::http
