// Registers the media model's and the application's key names before any test reads a file, as
// the program's boot does: a name met in a file before its registration would get another id.
#include <gtest/gtest.h>

#include "foMediaRecord.h"
#include "kaKeyNames.h"

namespace {

class AppKeyNames : public ::testing::Environment {
public:
    void SetUp() override {
        foMediaRecord::RegisterVariableNames();
        ASSERT_EQ(0, kaRegisterKeyNames());
    }
};

const auto* const kAppKeyNames = ::testing::AddGlobalTestEnvironment(new AppKeyNames);

}  // namespace
