// A two-host network for tests that cross a wire: a "workstation" namespace and a
// "print server" namespace joined by a veth pair, with addresses from 192.0.2.0/24
// (TEST-NET-1) and a default route on the workstation side. Broadcasts sent in the
// workstation namespace reach the print-server namespace and nothing else.
//
// Names carry the test process's id and a counter, so tests run side by side; the
// destructor removes both namespaces (with the veth pair), also when a test fails.
// Namespaces left behind by a killed test process are swept at the next creation.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class TwoHostNetwork {
  public:
    static constexpr const char* kWorkstationAddress = "192.0.2.1";
    static constexpr const char* kPrintServerAddress = "192.0.2.2";

    /// Makes the network; on failure returns null and says why in `error`.
    static std::unique_ptr<TwoHostNetwork> Create(std::string* error);
    ~TwoHostNetwork();
    TwoHostNetwork(const TwoHostNetwork&) = delete;
    TwoHostNetwork& operator=(const TwoHostNetwork&) = delete;

    [[nodiscard]] const std::string& Workstation() const { return workstation_; }
    [[nodiscard]] const std::string& PrintServer() const { return printServer_; }

    /// Gives namespace `ns` a hosts file of its own (/etc/netns/NS/hosts, which
    /// `ip netns exec` puts in place of /etc/hosts) and a name service configuration that
    /// looks host names up in it alone (a resolver configuration that would ask only the
    /// namespace's own loopback backs this up): no query leaves the namespace. Removed
    /// with the network.
    bool WriteHostsFile(const std::string& ns, const std::string& hosts, std::string* error);
    /// As WriteHostsFile, but a name that the hosts file lacks is then asked of the name
    /// server at `nameServer` (an address inside the namespace), with the resolver's own
    /// time-outs and attempts.
    bool WriteResolverFiles(const std::string& ns, const std::string& hosts,
                            const std::string& nameServer, std::string* error);

    /// The argument vector that runs argv inside a namespace (ip netns exec).
    static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);

  private:
    TwoHostNetwork() = default;
    std::string workstation_;
    std::string printServer_;
};

}  // namespace test_support

/// Makes `var` a TwoHostNetwork, or fails the test in CI (CI=true) and skips it elsewhere
/// when namespaces cannot be made (no root, no iproute2).
#define CORVANE_REQUIRE_TWO_HOST_NETWORK(var)                                  \
    std::string var##_error;                                                   \
    auto var = ::test_support::TwoHostNetwork::Create(&var##_error);           \
    if (!var) {                                                                \
        if (::test_support::InContinuousIntegration()) {                       \
            FAIL() << "network namespaces are needed: " << var##_error;        \
        } else {                                                               \
            GTEST_SKIP() << "network namespaces unavailable: " << var##_error; \
        }                                                                      \
    }
