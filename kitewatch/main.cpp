// kitewatch: the Corvane fleet watched all the time, for Prometheus and the browser
// (see kitewatch(1)).
#include <cstdio>
#include <exception>

#include "kitewatch/options.h"
#include "kitewatch/service.h"

int main(int argc, char** argv) {
    try {
        return kitewatch::Main(argc, argv);
    } catch (const std::exception& e) {
        // Memory running out, or the system refusing a thread.
        std::fprintf(stderr, "kitewatch: %s\n", e.what());
        return kitewatch::kSystemError;
    }
}
