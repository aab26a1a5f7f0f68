// The host's named settings: PZIPSetOption takes a name and a text value,
// checks it, and keeps it for the process; each run copies the settings when
// it begins, so one changed during a run counts from the next run on.
#include <cstring>
#include <mutex>

#include "api/api.h"
#include "driver/entry_pool.h"
#include "pzip.h"
#include "run_state.h"

namespace {

std::mutex settingsLock;
RunSettings hostSettings{};  // what later runs take; all off by default

enum ValueKind { VALUE_SWITCH, VALUE_COUNT, VALUE_POWER_OF_TWO, VALUE_TIME, VALUE_TEXT };

struct SettingRule {
    const char *name;
    ValueKind kind;
    int64_t least, most;  // the range of a count or a power of two
};

const SettingRule settingRules[] = {
    {"threads", VALUE_COUNT, 0, 256},
    {"symlinks", VALUE_SWITCH, 0, 1},
    {"unix-patterns", VALUE_SWITCH, 0, 1},
    {"extra-fields", VALUE_SWITCH, 0, 1},
    {"align", VALUE_POWER_OF_TWO, 2, 65536},
    {"mtime", VALUE_TIME, 0, 0},
    {"stdin-name", VALUE_TEXT, 0, 0},
    {"plain-names", VALUE_SWITCH, 0, 1},
};

const SettingRule *FindRule(const char *name) {
    for (const SettingRule &rule : settingRules)
        if (std::strcmp(rule.name, name) == 0) return &rule;
    return nullptr;
}

// "1", "on", "yes", "true" and "0", "off", "no", "false".
bool ReadSwitch(const char *value, int16_t *on) {
    static const char *const onWords[] = {"1", "on", "yes", "true"};
    static const char *const offWords[] = {"0", "off", "no", "false"};
    for (const char *word : onWords)
        if (std::strcmp(value, word) == 0) return *on = 1, true;
    for (const char *word : offWords)
        if (std::strcmp(value, word) == 0) return *on = 0, true;
    return false;
}

// Decimal digits only, at most most.
bool ReadCount(const char *value, int64_t most, int64_t *count) {
    if (!*value) return false;
    int64_t total = 0;
    for (const char *c = value; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        total = total * 10 + (*c - '0');
        if (total > most) return false;
    }
    *count = total;
    return true;
}

// Applies one checked value to settings; false when the value does not fit
// the setting. value is never null here.
bool ApplySetting(const SettingRule &rule, const char *value, RunSettings *settings) {
    int16_t on = 0;
    int64_t number = 0;
    switch (rule.kind) {
    case VALUE_SWITCH:
        if (!ReadSwitch(value, &on)) return false;
        break;
    case VALUE_COUNT:
        if (!ReadCount(value, rule.most, &number) || number < rule.least) return false;
        break;
    case VALUE_POWER_OF_TWO:
        if (!ReadCount(value, rule.most, &number)) return false;
        if (number != 0 && (number < rule.least || (number & (number - 1)) != 0)) return false;
        break;
    case VALUE_TIME:
        if (*value && !ReadTimeSetting(value, &number)) return false;
        break;
    case VALUE_TEXT:
        if (std::strlen(value) >= sizeof settings->stdinName) return false;
        break;
    }
    if (std::strcmp(rule.name, "threads") == 0) SetThreadSetting(static_cast<int32_t>(number));
    else if (std::strcmp(rule.name, "symlinks") == 0) settings->keepLinks = on;
    else if (std::strcmp(rule.name, "unix-patterns") == 0) settings->unixPatterns = on;
    else if (std::strcmp(rule.name, "extra-fields") == 0) settings->noExtraFields = !on;
    else if (std::strcmp(rule.name, "plain-names") == 0) settings->plainNames = on;
    else if (std::strcmp(rule.name, "align") == 0) settings->alignment = static_cast<uint32_t>(number);
    else if (std::strcmp(rule.name, "mtime") == 0) {
        settings->fixedTimeGiven = *value != '\0';
        settings->fixedTime = number;
    } else if (std::strcmp(rule.name, "stdin-name") == 0) {
        settings->stdinNameGiven = *value != '\0';
        std::strcpy(settings->stdinName, value);
    }
    return true;
}

// The value a setting has until a host changes it.
const char *DefaultValue(const SettingRule &rule) {
    if (std::strcmp(rule.name, "extra-fields") == 0) return "1";
    if (rule.kind == VALUE_SWITCH || rule.kind == VALUE_COUNT || rule.kind == VALUE_POWER_OF_TWO)
        return "0";
    return "";
}

}  // namespace

void TakeHostSettings(RunSettings *settings) {
    std::lock_guard<std::mutex> hold(settingsLock);
    *settings = hostSettings;
}

extern "C" PZIP_API int16_t PZIPSetOption(const char *name, const char *value) {
    if (!name) return ERR_ARGUMENTS;
    const SettingRule *rule = FindRule(name);
    if (!rule) return ERR_ARGUMENTS;
    if (!value) value = DefaultValue(*rule);
    std::lock_guard<std::mutex> hold(settingsLock);
    RunSettings changed = hostSettings;
    if (!ApplySetting(*rule, value, &changed)) return ERR_ARGUMENTS;
    hostSettings = changed;
    return PZIP_OK;
}
