// Include and exclude patterns beyond what the pattern count can hold.
#include <string>

#include "driver_fixture.h"

// ZIPOPT is not bound by the record's 500 words: more patterns than the
// count can hold are refused before the array is sized, never written past
// its end.
TEST_F(EngineTest, MorePatternsThanTheCountHoldsAreRefused) {
    std::string value = "-x";
    for (int k = 0; k < 65537; ++k) value += " p";
    setenv("ZIPOPT", value.c_str(), 1);
    command.quietFlag = 1;
    EXPECT_EQ(ReadRecordWords(), ERR_ARGUMENTS);
    EXPECT_EQ(runState.patternList, nullptr);
}
