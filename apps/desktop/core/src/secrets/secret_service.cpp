// The Secret Service (gnome-keyring, KWallet, ...) reached through libsecret.
// Every item carries exactly the attributes "service" and "account" and is
// found by those two alone, whatever schema name it was stored under.
//
// libsecret (and with it GLib, GObject and GIO) is opened with dlopen the first
// time a keyring is asked for, not linked: loading those libraries costs every
// start of the program, also the many that never touch a secret. Without the
// library the keyring counts as not answering.
#include <dlfcn.h>

#include <cstdlib>
#include <libsecret/secret.h>
#include <mutex>
#include <sys/stat.h>

#include "secrets/credential_store.hpp"

namespace orvanel::secrets {
namespace {

// The functions used, resolved from libsecret and the libraries it brings in.
// Only the declarations of the headers are used; nothing here refers to a
// symbol of those libraries directly.
struct SecretApi {
  decltype(&::secret_service_get_sync) service_get_sync = nullptr;
  decltype(&::secret_service_search_sync) service_search_sync = nullptr;
  decltype(&::secret_service_lookup_sync) service_lookup_sync = nullptr;
  decltype(&::secret_service_store_sync) service_store_sync = nullptr;
  decltype(&::secret_service_clear_sync) service_clear_sync = nullptr;
  decltype(&::secret_value_new) value_new = nullptr;
  decltype(&::secret_value_get) value_get = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_hash_table_new_full) hash_table_new_full = nullptr;
  decltype(&::g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_str_hash) str_hash = nullptr;
  decltype(&::g_str_equal) str_equal = nullptr;
};

template <typename F>
bool resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

// The library's functions, or nullptr when it cannot be loaded whole. Loaded
// once and never unloaded (GLib does not support being unloaded).
const SecretApi* secret_api() {
  static const SecretApi* api = []() -> const SecretApi* {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static SecretApi a;
    bool ok = resolve(handle, "secret_service_get_sync", a.service_get_sync) &&
              resolve(handle, "secret_service_search_sync", a.service_search_sync) &&
              resolve(handle, "secret_service_lookup_sync", a.service_lookup_sync) &&
              resolve(handle, "secret_service_store_sync", a.service_store_sync) &&
              resolve(handle, "secret_service_clear_sync", a.service_clear_sync) &&
              resolve(handle, "secret_value_new", a.value_new) &&
              resolve(handle, "secret_value_get", a.value_get) &&
              resolve(handle, "secret_value_unref", a.value_unref) &&
              resolve(handle, "g_object_unref", a.object_unref) &&
              resolve(handle, "g_error_free", a.error_free) &&
              resolve(handle, "g_hash_table_new_full", a.hash_table_new_full) &&
              resolve(handle, "g_hash_table_insert", a.hash_table_insert) &&
              resolve(handle, "g_hash_table_unref", a.hash_table_unref) &&
              resolve(handle, "g_list_free_full", a.list_free_full) &&
              resolve(handle, "g_str_hash", a.str_hash) &&
              resolve(handle, "g_str_equal", a.str_equal);
    return ok ? &a : nullptr;
  }();
  return api;
}

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.orvanel.app.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

std::string take_message(const SecretApi& api, GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) api.error_free(error);
  return text;
}

// True when a session bus can be reached without starting one: the address in
// the environment, or the per-user bus socket.
bool session_bus_present() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(const SecretApi& api, SecretService* service) : api_(api), service_(service) {}
  ~SecretServiceStore() override { api_.object_unref(service_); }

  std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                 std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    SecretValue* value = api_.service_lookup_sync(service_, schema(), attrs, nullptr, &error);
    api_.hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(CredentialError{take_message(api_, error, "lookup failed")});
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = api_.value_get(value, &length);
    std::string out(bytes, length);
    api_.value_unref(value);
    return out;
  }

  std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                           std::string_view secret) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account), label = s + " " + a;
    SecretValue* value = api_.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    // Stored without a schema, so that the item holds only the two attributes.
    gboolean ok = api_.service_store_sync(service_, nullptr, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value, nullptr, &error);
    api_.hash_table_unref(attrs);
    api_.value_unref(value);
    if (!ok || error != nullptr) return std::unexpected(CredentialError{take_message(api_, error, "store failed")});
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    api_.service_clear_sync(service_, schema(), attrs, nullptr, &error);  // FALSE also when nothing matched
    api_.hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(CredentialError{take_message(api_, error, "delete failed")});
    return {};
  }

  std::string_view backend() const override { return "secret-service"; }

 private:
  // The two attributes; the table borrows the texts, which outlive each call.
  GHashTable* attributes(const std::string& service, const std::string& account) const {
    GHashTable* h = api_.hash_table_new_full(api_.str_hash, api_.str_equal, nullptr, nullptr);
    api_.hash_table_insert(h, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    api_.hash_table_insert(h, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return h;
  }

  const SecretApi& api_;
  SecretService* service_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> connect_secret_service() {
  if (!session_bus_present()) return nullptr;
  const SecretApi* api = secret_api();
  if (api == nullptr) return nullptr;
  GError* error = nullptr;
  SecretService* service = api->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    if (error != nullptr) api->error_free(error);
    if (service != nullptr) api->object_unref(service);
    return nullptr;
  }
  // A bus without a keyring daemon still hands out a proxy; ask the service to
  // answer before relying on it.
  GError* probe = nullptr;
  GHashTable* attrs = api->hash_table_new_full(api->str_hash, api->str_equal, nullptr, nullptr);
  api->hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kInternalService));
  api->hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(kInternalAccount));
  GList* found = api->service_search_sync(service, schema(), attrs, SECRET_SEARCH_NONE, nullptr, &probe);
  api->hash_table_unref(attrs);
  api->list_free_full(found, api->object_unref);
  if (probe != nullptr) {
    api->error_free(probe);
    api->object_unref(service);
    return nullptr;
  }
  return std::make_shared<SecretServiceStore>(*api, service);
}

}  // namespace orvanel::secrets
