#include "cliauth/open_url.h"

#include <memory>
#include <mutex>
#include <vector>

#include "base/ascii.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "serverapi/url.h"

namespace tavix::cliauth {
namespace {

constexpr const char* kSystemOpener =
#if defined(__APPLE__)
    "open";
#else
    "xdg-open";
#endif

// Openers run on after the call returns. They are kept here and reaped by later calls; the
// registry is never destroyed, so an opener still running when the program exits is left to
// finish (and be reaped by the system) instead of being killed with it.
struct Openers {
  std::mutex mu;
  std::vector<std::unique_ptr<base::Subprocess>> running;
};

Openers& openers() {
  static Openers* o = new Openers();
  return *o;
}

bool hasWebScheme(std::string_view url) {
  return base::ascii::hasPrefixFold(url, "http://") || base::ascii::hasPrefixFold(url, "https://");
}

}  // namespace

base::Status OpenURLWith(std::string_view opener, std::string_view url) {
  // A URL from the server must not make the opener start a local program or read a file, and
  // must not be taken for an option by the opener.
  if (!hasWebScheme(url) || !serverapi::IsWebURL(url)) {
    return base::Fail(base::Errorf(
        "cliauth: refusing to open {}: only http and https URLs are opened", base::Quote(url)));
  }
  base::Subprocess::Options opts;
  opts.argv = {std::string(opener), std::string(url)};
  opts.discard_stderr = true;
  auto child = base::Subprocess::Start(std::move(opts));
  if (!child) return base::Fail(child.error());

  Openers& o = openers();
  std::lock_guard lock(o.mu);
  std::erase_if(o.running, [](const std::unique_ptr<base::Subprocess>& p) { return p->Exited(); });
  o.running.push_back(std::move(*child));
  return {};
}

base::Status OpenSystemBrowser(std::string_view url) { return OpenURLWith(kSystemOpener, url); }

}  // namespace tavix::cliauth
