// The Secret Service (gnome-keyring, KWallet, ...) reached through libsecret.
// Every item carries exactly the attributes "service" and "account" and is
// found by those two alone, whatever schema name it was stored under.
#include <cstdlib>
#include <libsecret/secret.h>
#include <mutex>
#include <sys/stat.h>

#include "secrets/credential_store.hpp"

namespace orvanel::secrets {
namespace {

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

std::string take_message(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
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
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }

  std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                 std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    SecretValue* value = secret_service_lookup_sync(service_, schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(CredentialError{take_message(error, "lookup failed")});
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes, length);
    secret_value_unref(value);
    return out;
  }

  std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                           std::string_view secret) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account), label = s + " " + a;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    // Stored without a schema, so that the item holds only the two attributes.
    gboolean ok = secret_service_store_sync(service_, nullptr, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value, nullptr, &error);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (!ok || error != nullptr) return std::unexpected(CredentialError{take_message(error, "store failed")});
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GError* error = nullptr;
    GHashTable* attrs = attributes(s, a);
    secret_service_clear_sync(service_, schema(), attrs, nullptr, &error);  // FALSE also when nothing matched
    g_hash_table_unref(attrs);
    if (error != nullptr) return std::unexpected(CredentialError{take_message(error, "delete failed")});
    return {};
  }

  std::string_view backend() const override { return "secret-service"; }

 private:
  static GHashTable* attributes(const std::string& service, const std::string& account) {
    GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(h, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(h, g_strdup("account"), g_strdup(account.c_str()));
    return h;
  }

  SecretService* service_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> connect_secret_service() {
  if (!session_bus_present()) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (service != nullptr) g_object_unref(service);
    return nullptr;
  }
  // A bus without a keyring daemon still hands out a proxy; ask the service to
  // answer before relying on it.
  GError* probe = nullptr;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kInternalService));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(kInternalAccount));
  GList* found = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_NONE, nullptr, &probe);
  g_hash_table_unref(attrs);
  g_list_free_full(found, g_object_unref);
  if (probe != nullptr) {
    g_error_free(probe);
    g_object_unref(service);
    return nullptr;
  }
  return std::make_shared<SecretServiceStore>(service);
}

}  // namespace orvanel::secrets
