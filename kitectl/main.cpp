// kitectl: the Corvane administration suite from the command line (see kitectl(1)).
#include <cstdio>
#include <exception>

#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"

int main(int argc, char** argv) {
    try {
        return kitectl::Main(argc, argv);
    } catch (const std::exception& e) {
        // Nothing here throws by design; memory running out is the one way left.
        std::fprintf(stderr, "kitectl: %s\n", e.what());
        return kitectl::kSystemError;
    }
}
