// main() of the dialog tests: the windowing layer is started once for the test program
// (on the virtual display the test runs under), and not at all when the tests are only
// listed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/application.h"

namespace {

class UserInterfaceEnvironment : public ::testing::Environment {
  public:
    UserInterfaceEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}
    void SetUp() override {
        if (!platform::ui::StartUserInterface(argc_, argv_)) {
            // Without a display nothing of this program can run.
            std::fprintf(stderr, "dialog tests need a display (run them through ctest)\n");
            std::exit(1);
        }
    }
    void TearDown() override { platform::ui::EndUserInterface(); }

  private:
    int argc_;
    char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new UserInterfaceEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
