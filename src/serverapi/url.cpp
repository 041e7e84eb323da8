/*
 * Joins the configured server URL with a request path, escapes ids for use in paths and tells
 * whether a text is an absolute http(s) URL. libcurl's URL parser splits and checks the base,
 * while the path is cleaned and appended here, so that escapes survive unchanged.
 * EscapePathSegment and cleanPath depend on each other: an escaped id holds no "/" and is never
 * "." or "..", so cleaning cannot split or resolve it.
 */
#include "serverapi/url.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "base/redact.h"
#include "base/text.h"

namespace tavix::serverapi {
namespace {

// Lets unique_ptr release the handle on each return path of the functions below.
struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

// Owns a string allocated by curl. After a failed call `p` is still null, which curl_free accepts.
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

base::Result<std::string> getPart(CURLU* u, CURLUPart part) {
  CurlString s;
  CURLUcode rc = curl_url_get(u, part, &s.p, 0);
  if (rc != CURLUE_OK) return base::Fail(curl_url_strerror(rc));
  // Copied out before `s` frees curl's buffer on return.
  return std::string(s.p);
}

// Parses an absolute http(s) URL; the error says why it is not one.
base::Result<URLHandle> parseWebURL(std::string_view url) {
  URLHandle u(curl_url());
  if (!u) return base::Fail("out of memory");
  std::string text(url);
  // curl reads a C string and would stop at the NUL, so only the part before it would be checked.
  if (text.find('\0') != std::string::npos) return base::Fail("URL contains a NUL byte");
  // The flag makes curl accept schemes it does not know, so that the check below can name the
  // scheme in its error.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return base::Fail(base::Errorf("parse {}: {}", base::Quote(base::StripURLUserinfo(url)),
                                   curl_url_strerror(rc)));
  }
  auto scheme = getPart(u.get(), CURLUPART_SCHEME);
  if (!scheme) return base::Fail(scheme.error());
  if (*scheme != "http" && *scheme != "https") {
    return base::Fail(base::Errorf("unsupported protocol scheme {}", base::Quote(*scheme)));
  }
  auto host = getPart(u.get(), CURLUPART_HOST);
  if (!host || host->empty())
    return base::Fail(base::Errorf("no host in {}", base::Quote(base::StripURLUserinfo(url))));
  return u;
}

// Resolves "." and "..", drops empty segments, keeps the leading "/".
std::string cleanPath(std::string_view p, bool keep_trailing_slash) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // "<=" lets the last segment end at the end of the text; `i` then becomes size + 1 and the loop
  // stops.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      // At the root there is nothing to drop, so ".." cannot climb above it: "/a/../../b" gives
      // "/b".
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (result.empty() || keep_trailing_slash) result += '/';
  return result;
}

}  // namespace

base::Result<std::string> JoinURL(std::string_view base_url, std::string_view request_path) {
  std::string_view path = request_path;
  std::string_view query;
  // The query is split off first, so cleaning never touches a ".." or "//" inside it.
  if (auto q = request_path.find('?'); q != std::string_view::npos) {
    path = request_path.substr(0, q);
    query = request_path.substr(q + 1);
  }
  auto u = parseWebURL(base_url);
  if (!u) return base::Fail(u.error());
  auto base_path = getPart(u->get(), CURLUPART_PATH);
  if (!base_path) return base::Fail(base_path.error());

  // Only the request path decides about a final slash; one at the end of the base path is not
  // kept.
  bool trailing = !path.empty() && path.back() == '/';
  std::string joined = cleanPath(*base_path + "/" + std::string(path), trailing);
  // curl gives the origin; the path and query are appended as they are, so that curl's own
  // normalisation never touches an escaped id.
  CURLUcode rc = curl_url_set(u->get(), CURLUPART_PATH, "/", 0);
  // A null value clears the part.
  if (rc == CURLUE_OK) rc = curl_url_set(u->get(), CURLUPART_QUERY, nullptr, 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u->get(), CURLUPART_FRAGMENT, nullptr, 0);
  if (rc != CURLUE_OK) return base::Fail(curl_url_strerror(rc));
  auto origin = getPart(u->get(), CURLUPART_URL);
  if (!origin) return base::Fail(origin.error());
  std::string url = std::move(*origin);
  // curl ends the origin with the "/" set above, and `joined` starts with one; without this the
  // URL would hold "//".
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += joined;
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

std::string EscapePathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Dots are escaped only when the id has nothing else: "v1.2" stays as it is, while ".." becomes
  // "%2E%2E", which cleanPath does not take for a parent step.
  bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '~' || (c == '.' && !only_dots);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: "/" is 0x2F, so 2 and 15 give "%2F". `c` is unsigned, which
      // keeps both indexes within 0 to 15 for bytes above 127.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsWebURL(std::string_view url) { return parseWebURL(url).has_value(); }

}  // namespace tavix::serverapi
