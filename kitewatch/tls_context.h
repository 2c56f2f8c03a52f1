// The TLS context of a web configuration: its certificate and key (a key with a
// passphrase is refused, never asked for), the protocol versions, suites, curves and
// client certificates it asks for, with the meaning the exporter toolkit gives them.
// Without cipher_suites, TLS 1.2 offers only the forward-secret AEAD suites (ECDHE with
// AES-GCM or ChaCha20-Poly1305); TLS 1.3's own are always offered.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "kitewatch/web_config.h"

namespace kitewatch {

/// The context for `config` (read from `file`, named in faults); null with the fault.
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const WebConfig& config,
                                                          const std::string& file,
                                                          std::string* fault);

}  // namespace kitewatch
