// The login in the desktop's Secret Service (GNOME Keyring, KeePassXC …) through libsecret: one
// item per entry in the default collection, which the desktop keeps on disk across reboots.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "kestrel/credentials.hpp"
#include "secret_store/backends.hpp"

namespace kestrel::secret_store::secret_service {

namespace {

// Built once in a function-local static. read, write and remove find the same item only because
// each passes this one schema with "service" and "entry" set. The null-named attribute ends the
// list.
const SecretSchema* schema() {
    static const SecretSchema kSchema = [] {
        SecretSchema s{};
        s.name = "kestrel.Login";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &kSchema;
}

// Frees the GError of a libsecret call, so it is released on every return path.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// Falls back to fixed text when a call failed but left no error or message.
std::string describe(const OwnedError& error) {
    if (error && error->message) return error->message;
    return "the Secret Service failed without saying why";
}

}  // namespace

// The error is checked first. A null result with no error means no item matched, and it becomes
// kNoStoredEntry so callers can tell it from a failing service.
Secret read(std::string_view service, std::string_view name) {
    const std::string service_text(service);
    const std::string entry(name);
    GError* raw_error = nullptr;
    gchar* found =
        secret_password_lookup_sync(schema(), nullptr, &raw_error, "service", service_text.c_str(),
                                    "entry", entry.c_str(), nullptr);
    OwnedError error(raw_error);
    if (error) return std::unexpected(describe(error));
    if (found == nullptr) return std::unexpected(std::string(kNoStoredEntry));
    // Copied before the libsecret buffer is freed on the next line.
    std::string secret(found);
    secret_password_free(found);  // wipes the copy libsecret held
    return secret;
}

Outcome write(std::string_view service, std::string_view name, const std::string& secret) {
    const std::string service_text(service);
    const std::string entry(name);
    // The label is the text people see for the item, for example "service password".
    const std::string label = service_text + " " + entry;
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &raw_error,
        "service", service_text.c_str(), "entry", entry.c_str(), nullptr);
    OwnedError error(raw_error);
    // Failure is judged by the returned flag, not by whether an error was set; describe covers the
    // case where none was.
    if (!stored) return std::unexpected(describe(error));
    return {};
}

Outcome remove(std::string_view service, std::string_view name) {
    const std::string service_text(service);
    const std::string entry(name);
    GError* raw_error = nullptr;
    // False without an error means there was nothing to remove.
    (void)secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service_text.c_str(),
                                     "entry", entry.c_str(), nullptr);
    // Only a reported error fails, so removing an entry that does not exist succeeds.
    OwnedError error(raw_error);
    if (error) return std::unexpected(describe(error));
    return {};
}

}  // namespace kestrel::secret_store::secret_service
