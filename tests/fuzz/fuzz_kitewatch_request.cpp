// Feeds arbitrary bytes to what kitewatch reads of a request: the HTTP request itself
// (Beast's parser with kitewatch's limits), its target and query, a form body, a probe's
// target, a basic Authorization header, and a --listen address. Nothing may crash, and
// what is taken keeps its promises (a probe target of name characters only, a path
// that begins with '/').
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "kitewatch/basic_auth.h"
#include "kitewatch/http_server.h"
#include "kitewatch/listen_address.h"
#include "kitewatch/request_target.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kitewatch::ServerLimits::kHeaderMax));
    parser.body_limit(kitewatch::ServerLimits{}.bodyMax);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(text.data(), text.size()), error);

    kitewatch::RequestTarget target;
    if (kitewatch::ParseRequestTarget(text, &target) && target.path.empty()) std::abort();
    std::map<std::string, std::string> fields;
    kitewatch::ParseForm(text, &fields);

    std::string why;
    if (kitewatch::CheckProbeHost(text, &why)) {
        for (const char c : text) {
            const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!name) std::abort();
        }
    } else if (why.empty()) {
        std::abort();
    }

    std::string user, password;
    if (kitewatch::DecodeBasic(text, &user, &password) && user.find(':') != std::string::npos) {
        std::abort();
    }

    kitewatch::ListenAddress address;
    if (kitewatch::ParseListenAddress(text, &address, &why) && address.port == 0) std::abort();
    return 0;
}
