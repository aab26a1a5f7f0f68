// The named settings: which values each takes, that a refused value changes
// nothing, and that a NULL value gives back the default.
#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "pzip.h"
#include "run_state.h"

namespace {

// Sets options by name through PZIPSetOption and checks the returned code, then reads the values
// back through TakeHostSettings into a zeroed record. Settings last from one call to the next, so
// each test passes a null value for the names it set before it ends; otherwise its values would
// reach later tests in the same process.
RunSettings Current() {
    RunSettings settings{};
    TakeHostSettings(&settings);
    return settings;
}

struct SettingCase {
    const char *name;
    const char *value;
    int16_t code;
};

TEST(HostSettings, ValuesEachSettingTakes) {
    // The align rows take 0 or a power of two from 2 to 65536, so 1, 3 and 131072 are refused. The
    // twenty nines exceed 64 bits and must be refused, not wrapped into range. Empty text is
    // refused for threads and symlinks but is a value for mtime and stdin-name.
    const SettingCase cases[] = {
        {"threads", "0", PZIP_OK},          {"threads", "256", PZIP_OK},
        {"threads", "257", ERR_ARGUMENTS},  {"threads", "-1", ERR_ARGUMENTS},
        {"threads", "", ERR_ARGUMENTS},     {"threads", "4x", ERR_ARGUMENTS},
        {"symlinks", "1", PZIP_OK},         {"symlinks", "off", PZIP_OK},
        {"symlinks", "true", PZIP_OK},      {"symlinks", "2", ERR_ARGUMENTS},
        {"symlinks", "", ERR_ARGUMENTS},    {"unix-patterns", "yes", PZIP_OK},
        {"extra-fields", "0", PZIP_OK},     {"extra-fields", "maybe", ERR_ARGUMENTS},
        {"align", "0", PZIP_OK},            {"align", "2", PZIP_OK},
        {"align", "4096", PZIP_OK},         {"align", "65536", PZIP_OK},
        {"align", "1", ERR_ARGUMENTS},      {"align", "3", ERR_ARGUMENTS},
        {"align", "131072", ERR_ARGUMENTS}, {"align", "99999999999999999999", ERR_ARGUMENTS},
        {"mtime", "0", PZIP_OK},            {"mtime", "1700000000", PZIP_OK},
        {"mtime", "", PZIP_OK},             {"mtime", "soon", ERR_ARGUMENTS},
        {"stdin-name", "data.bin", PZIP_OK}, {"stdin-name", "", PZIP_OK},
        {"Threads", "1", ERR_ARGUMENTS},    {"", "1", ERR_ARGUMENTS},
    };
    for (const SettingCase &c : cases)
        EXPECT_EQ(PZIPSetOption(c.name, c.value), c.code) << c.name << " = '" << c.value << "'";
    for (const char *name : {"threads", "symlinks", "unix-patterns", "extra-fields", "align", "mtime", "stdin-name"})
        EXPECT_EQ(PZIPSetOption(name, nullptr), PZIP_OK) << name;
}

TEST(HostSettings, RefusedValueChangesNothingAndNullRestoresDefault) {
    ASSERT_EQ(PZIPSetOption("align", "16384"), PZIP_OK);
    ASSERT_EQ(PZIPSetOption("stdin-name", "from-pipe.txt"), PZIP_OK);
    ASSERT_EQ(PZIPSetOption("extra-fields", "0"), PZIP_OK);
    EXPECT_EQ(PZIPSetOption("align", "100"), ERR_ARGUMENTS);
    // A text of exactly SETTING_TEXT_LIMIT characters is already too long.
    EXPECT_EQ(PZIPSetOption("stdin-name", std::string(SETTING_TEXT_LIMIT, 'n').c_str()), ERR_ARGUMENTS);
    RunSettings settings = Current();
    EXPECT_EQ(settings.alignment, 16384u);
    EXPECT_EQ(settings.stdinNameGiven, 1);
    EXPECT_STREQ(settings.stdinName, "from-pipe.txt");
    // The field has the opposite sense of the option: "extra-fields" set to "0" gives
    // noExtraFields 1.
    EXPECT_EQ(settings.noExtraFields, 1);

    for (const char *name : {"align", "stdin-name", "extra-fields"}) ASSERT_EQ(PZIPSetOption(name, nullptr), PZIP_OK);
    settings = Current();
    EXPECT_EQ(settings.alignment, 0u);
    EXPECT_EQ(settings.stdinNameGiven, 0);
    EXPECT_EQ(settings.noExtraFields, 0);
}

}  // namespace
