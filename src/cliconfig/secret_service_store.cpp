// The credential store on Linux and other desktops: the freedesktop Secret Service through
// libsecret, in the user's default collection.
#if !defined(__APPLE__)

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cliconfig/keyring.h"

namespace tavix::cliconfig {
namespace {

// Items carry the two attributes "service" and "account", which is also how the desktop's own
// tools (secret-tool, Seahorse) find them. The schema name is not matched on look-up, so items
// written by those tools with the same attributes are found too.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.kovra.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// A GCancellable that is cancelled when the stop token is requested, so a blocked D-Bus call
// returns when the keyring's owner shuts down.
class Cancellable {
 public:
  explicit Cancellable(std::stop_token stop) : cancellable_(g_cancellable_new()) {
    onStop_.emplace(stop, [c = cancellable_] { g_cancellable_cancel(c); });
  }
  ~Cancellable() {
    // The callback is unregistered before the object it touches goes away.
    onStop_.reset();
    g_object_unref(cancellable_);
  }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  GCancellable* get() { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

base::Error takeError(GError* error, std::string_view what) {
  base::Error e = base::Errorf("secret service {}: {}", what,
                               error != nullptr ? error->message : "unknown failure");
  if (error != nullptr) g_error_free(error);
  return e;
}

class SecretServiceStore final : public CredentialStore {
 public:
  base::Result<std::optional<std::string>> Get(std::string_view service, std::string_view account,
                                               std::stop_token stop) override {
    Cancellable cancel(stop);
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), cancel.get(), &error, "service", s.c_str(),
                                               "account", a.c_str(), nullptr);
    if (error != nullptr) return base::Fail(takeError(error, "lookup"));
    if (value == nullptr) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  base::Status Set(std::string_view service, std::string_view account, std::string_view value,
                   std::stop_token stop) override {
    Cancellable cancel(stop);
    std::string s(service), a(account), v(value);
    std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             v.c_str(), cancel.get(), &error, "service", s.c_str(),
                                             "account", a.c_str(), nullptr);
    if (!ok || error != nullptr) return base::Fail(takeError(error, "store"));
    return {};
  }

  base::Result<bool> Delete(std::string_view service, std::string_view account,
                            std::stop_token stop) override {
    Cancellable cancel(stop);
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), cancel.get(), &error, "service",
                                                  s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return base::Fail(takeError(error, "clear"));
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> NewPlatformCredentialStore() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tavix::cliconfig

#endif  // !__APPLE__
