#include "serverapi/client.h"

#include <fmt/format.h>

#include <utility>

#include "base/json_fields.h"
#include "base/platform.h"
#include "base/text.h"
#include "serverapi/url.h"
#include "version/version.h"

namespace tavix::serverapi {
namespace {

bool onlyWhitespace(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The parser's message without its "[json.exception...] " tag and without the "; last read:"
// excerpt, which can hold part of a token from the answer.
std::string parseMessage(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (auto excerpt = what.find("; last read:"); excerpt != std::string_view::npos) {
    what = what.substr(0, excerpt);
  }
  return std::string(what);
}

const Transport& defaultTransport() {
  static const Transport transport;  // 30 s, system trust store
  return transport;
}

}  // namespace

std::string DefaultUserAgent() {
  return fmt::format("tavix/{} ({}/{})", version::Version, base::OSName(), base::ArchName());
}

Client New(std::string_view base_url, std::string_view access_token) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  Client c;
  c.BaseURL = std::string(base_url);
  c.AccessToken = std::string(access_token);
  c.HTTPClient = std::make_shared<const Transport>();
  return c;
}

base::Status Do(const Client* client, const base::Context& ctx, std::string_view method,
                std::string_view path, const std::optional<nlohmann::ordered_json>& body,
                const AnswerTarget& target) {
  if (client == nullptr) return base::Fail("serverapi: nil client");
  if (client->BaseURL.empty()) return base::Fail("serverapi: empty base URL");
  std::optional<std::string> raw;
  if (body) {
    try {
      // Broken UTF-8 in a text is replaced, as the server would not accept it anyway.
      raw = base::DumpJSON(*body);
    } catch (const nlohmann::json::exception& e) {
      return base::FailWrap("marshal request body", base::Error(parseMessage(e.what())));
    }
  }
  return client->Do1(ctx, method, path, raw, target);
}

base::Status Client::Do(const base::Context& ctx, std::string_view method, std::string_view path,
                        const std::optional<nlohmann::ordered_json>& body,
                        const AnswerTarget& target) const {
  return serverapi::Do(this, ctx, method, path, body, target);
}

base::Status Client::Do1(const base::Context& ctx, std::string_view method, std::string_view path,
                         const std::optional<std::string>& body, const AnswerTarget& target) const {
  if (BaseURL.empty()) return base::Fail("serverapi: empty base URL");
  auto url = JoinURL(BaseURL, path);
  if (!url) return base::FailWrap("build url", url.error());

  HTTPRequest req;
  req.method = std::string(method);
  if (req.method.empty()) return base::Fail("build request: empty method");
  req.url = std::move(*url);
  if (body) req.headers.emplace_back("Content-Type", "application/json");
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("User-Agent", UserAgent.empty() ? DefaultUserAgent() : UserAgent);
  if (!AccessToken.empty()) req.headers.emplace_back("Authorization", "Bearer " + AccessToken);
  req.body = body;
  for (const auto& [name, value] : req.headers) {
    // A line break in a value would smuggle in headers; the value itself may be a secret.
    if (value.find_first_of("\r\n", 0, 3) != std::string::npos) {
      return base::Fail(
          base::Errorf("build request: invalid value for header {}", base::Quote(name)));
    }
  }

  const Transport& transport = HTTPClient ? *HTTPClient : defaultTransport();
  auto resp = transport.Do(ctx, req);
  if (!resp) return base::Fail(MakeNetworkError(resp.error()));

  if (resp->status < 200 || resp->status > 299) {
    return base::Fail(MakeAPIError(ParseAPIError(resp->status, path, resp->body)));
  }
  if (!target) return {};
  if (resp->truncated) {
    return base::Fail(
        base::Errorf("decode response: answer larger than {} bytes", transport.options().max_body));
  }
  if (onlyWhitespace(resp->body)) return {};  // no value at all: the record stays as it was
  // Decoding belongs to the call: a caller whose time is up gets no late result.
  if (auto err = ctx.Err()) return base::Fail(MakeNetworkError(*err));
  // The first value counts; what follows it is ignored. Broken UTF-8 is replaced, not refused.
  auto j = base::ParseFirstJSONValue(resp->body);
  if (!j) return base::FailWrap("decode response", j.error());
  if (auto st = target(*j); !st) return base::FailWrap("decode response", st.error());
  return {};
}

}  // namespace tavix::serverapi
