/*
 * Builds the server TLS context for a parsed web configuration in a fixed order: the certificate
 * chain first, then the key (LoadKey), then versions, suites and curves (Protocols), then client
 * certificate checks (ClientCertificates). The key check compares against the chain already
 * loaded, so the chain must come first. The first step that fails writes one fault, headed by the
 * configuration file's printable name and the offending key, and the caller gets null. Helpers
 * turn OpenSSL's error queue into text and read a certificate's alternative names for the client
 * name check.
 */
#include "kitewatch/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <vector>

#include "device/printable.h"

namespace kitewatch {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// The TLS 1.2 list used when cipher_suites is empty: ECDHE key exchange with AES-GCM or
// ChaCha20-Poly1305, for ECDSA and RSA certificates alike, in OpenSSL's colon-separated form.
constexpr const char* kForwardSecretAead =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Joins names with colons, the form OpenSSL's list setters take; {"P-256", "X25519"} gives
// "P-256:X25519", and an empty vector gives "".
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ":") + name;
    return text;
}

// OpenSSL's last reason, or `otherwise`.
std::string OpenSslReason(const char* otherwise) {
    // Takes the earliest queued error and then clears the rest, so a later call does not report a
    // reason left over from this failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return otherwise;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Refuses to ask for a passphrase: nobody is there to type it. Notes that one was wanted.
int NoPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* asked) {
    *static_cast<bool*>(asked) = true;
    // Returning -1 makes the PEM read fail at once instead of prompting on a terminal.
    return -1;
}

bool LoadKey(SSL_CTX* context, const WebConfig& config, const std::string& shown,
             std::string* fault) {
    bool asked = false;
    // The callback and its pointer to the local `asked` are installed only around the key load and
    // removed straight after, so the context never keeps a pointer into this stack frame.
    SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
    SSL_CTX_set_default_passwd_cb_userdata(context, &asked);
    const int loaded =
        SSL_CTX_use_PrivateKey_file(context, config.keyFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    // SSL_CTX_check_private_key compares the key with the certificate already in the context, so
    // this also catches a key that belongs to another certificate.
    if (loaded == 1 && SSL_CTX_check_private_key(context) == 1) return true;
    // Read before either message is built so the queue is emptied on both paths; the reason is
    // shown only when no passphrase was asked for.
    const std::string reason = OpenSslReason("not a key");
    *fault = shown + ": tls_server_config: key_file '" + device::Printable(config.keyFile) +
             (asked ? "': protected by a passphrase, which kitewatch cannot be given (write it "
                      "without one: openssl pkey -in KEY -out NEW)"
                    : "': not the certificate's key (" + reason + ")");
    return false;
}

// The certificate's subject alternative names, as text (DNS names, e-mail addresses,
// URIs, and IP addresses in their usual form).
std::vector<std::string> AlternativeNames(X509* certificate) {
    std::vector<std::string> names;
    // The returned stack is a fresh copy that this function owns and frees below; it is null when
    // the certificate has no subject alternative name extension.
    auto* general = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS || name->type == GEN_EMAIL || name->type == GEN_URI) {
            const ASN1_IA5STRING* text = name->d.ia5;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<std::size_t>(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* address = name->d.iPAddress;
            const int length = ASN1_STRING_length(address);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(address), text,
                            sizeof text) != nullptr) {
                names.emplace_back(text);
            }
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

bool ClientCertificates(ssl::context& tls, const WebConfig& config, const std::string& shown,
                        std::string* fault) {
    boost::system::error_code error;
    if (!config.clientCaFile.empty()) {
        tls.load_verify_file(config.clientCaFile, error);
        if (!error) {
            // The names of the accepted issuers go to clients, as Go's server sends them.
            STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.clientCaFile.c_str());
            if (names != nullptr) SSL_CTX_set_client_CA_list(tls.native_handle(), names);
        }
        if (error) {
            *fault = shown + ": tls_server_config: client_ca_file '" +
                     device::Printable(config.clientCaFile) + "': not certificates (" +
                     error.message() + ")";
            return false;
        }
    }
    // The five client_auth_type values map onto two OpenSSL flags plus `verifies`: the Request and
    // RequireAny modes still ask for a certificate but accept it even when its chain fails.
    ssl::verify_mode mode = ssl::verify_none;
    bool verifies = false;
    switch (config.clientAuth) {
        case ClientAuth::kNone:
            break;
        case ClientAuth::kRequest:
            mode = ssl::verify_peer;
            break;
        case ClientAuth::kRequireAny:
            mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
            break;
        case ClientAuth::kVerifyIfGiven:
            mode = ssl::verify_peer;
            verifies = true;
            break;
        case ClientAuth::kRequireAndVerify:
            mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
            verifies = true;
            break;
    }
    tls.set_verify_mode(mode);
    if (mode == ssl::verify_none) return true;
    // Copied into the lambda because the callback runs on every handshake, long after `config` may
    // be gone.
    const std::vector<std::string> allowed = config.clientAllowedSans;
    tls.set_verify_callback([verifies, allowed](bool preverified, ssl::verify_context& context) {
        // Asked for but not checked: any certificate will do.
        if (!verifies) return true;
        // `preverified` is OpenSSL's own verdict on the chain at this depth; a failure here ends
        // the handshake.
        if (!preverified) return false;
        X509_STORE_CTX* store = context.native_handle();
        // Depth 0 is the client's own certificate; issuers above it pass without a name check, and
        // an empty allow-list accepts any certificate that verified.
        if (allowed.empty() || X509_STORE_CTX_get_error_depth(store) != 0) return true;
        // Accepts on the first exact, case-sensitive match between one of the certificate's
        // alternative names and an allowed name.
        for (const std::string& name : AlternativeNames(X509_STORE_CTX_get_current_cert(store))) {
            for (const std::string& want : allowed) {
                if (name == want) return true;
            }
        }
        return false;
    });
    return true;
}

bool Protocols(SSL_CTX* context, const WebConfig& config, const std::string& shown,
               std::string* fault) {
    // Without configured suites, the forward-secret AEAD list above is used.
    const std::string suites =
        config.cipherSuites.empty() ? kForwardSecretAead : Joined(config.cipherSuites);
    // Both bounds must be accepted; a version this OpenSSL build does not support fails here
    // rather than at handshake time.
    if (SSL_CTX_set_min_proto_version(context, config.minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(context, config.maxVersion) != 1) {
        *fault = shown + ": tls_server_config: the versions are not offered by this system's TLS";
        return false;
    }
    // TLS 1.2 and 1.0/1.1, when min_version lets them: the system's security level may
    // still refuse the oldest; "@SECLEVEL=0" is never added on a site's behalf.
    if (SSL_CTX_set_cipher_list(context, suites.c_str()) != 1) {
        *fault = shown +
                 ": tls_server_config: cipher_suites: none of them is offered by this "
                 "system's TLS (" +
                 OpenSslReason("no suite") + ")";
        return false;
    }
    // Without curve_preferences the library's default groups stay in force.
    if (!config.curves.empty() &&
        SSL_CTX_set1_groups_list(context, Joined(config.curves).c_str()) != 1) {
        *fault = shown +
                 ": tls_server_config: curve_preferences: not offered by this system's "
                 "TLS (" +
                 OpenSslReason("no curve") + ")";
        return false;
    }
    if (config.preferServerCipherSuites) {
        SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    } else {
        SSL_CTX_clear_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    return true;
}

}  // namespace

std::shared_ptr<ssl::context> MakeTlsContext(const WebConfig& config, const std::string& file,
                                             std::string* fault) {
    // The tls_server method negotiates any version, and the bounds set in Protocols narrow it;
    // SSLv2 and SSLv3 are switched off as well.
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::single_dh_use);
    const std::string shown = device::Printable(file);
    boost::system::error_code error;
    tls->use_certificate_chain_file(config.certFile, error);
    if (error) {
        *fault = shown + ": tls_server_config: cert_file '" + device::Printable(config.certFile) +
                 "': not a certificate (" + error.message() + ")";
        return nullptr;
    }
    // The short-circuit stops at the first failing step, which has already written the fault.
    if (!LoadKey(tls->native_handle(), config, shown, fault) ||
        !Protocols(tls->native_handle(), config, shown, fault) ||
        !ClientCertificates(*tls, config, shown, fault)) {
        return nullptr;
    }
    return tls;
}

}  // namespace kitewatch
