// A clean run state for the file selection tests, with helpers to build a
// small old archive by hand and to read back the found list.
#ifndef PZIP_TESTS_SELECT_FIXTURE_H
#define PZIP_TESTS_SELECT_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/memory.h"
#include "archive/archive.h"
#include "run_state.h"
#include "select/select.h"
#include "support/test_support.h"

class SelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        runState = RunState{};
        runState.keepPaths = 1;
        runState.showMessages = 1;
        runState.action = ACTION_ADD;
        runState.inputHandle = -1;
        runState.foundTail = &runState.foundList;
    }

    void TearDown() override {
        while (runState.foundList) ReleaseFoundFile(runState.foundList);
        // A failed run has released the old entries already.
        if (runState.entryList) ReleaseEntryList();
        runState = RunState{};
    }

    // Appends an entry to the old archive (externalName shares the stored
    // name's buffer, as a reader may leave it) and sorts the lookup array.
    ZipEntry *AddEntry(const char *storedName) {
        if (!runState.entryList) entries_.clear();  // released by a failed run
        ZipEntry *e = NewZipEntry();
        e->storedName = CopyText(storedName);
        e->externalName = e->storedName;
        if (!entries_.empty()) entries_.back()->next = e;
        entries_.push_back(e);
        runState.entryList = entries_.front();
        runState.entryCount = static_cast<uint16_t>(entries_.size());
        sorted_ = entries_;
        std::qsort(sorted_.data(), sorted_.size(), sizeof(ZipEntry *), CompareEntriesUp);
        runState.sortedEntries = sorted_.data();
        return e;
    }

    void SetPatterns(const std::vector<std::pair<std::string, char>> &patterns) {
        patternTexts_.clear();
        for (auto &p : patterns) patternTexts_.push_back(p.first);
        patterns_.clear();
        runState.includeCount = 0;
        for (size_t i = 0; i < patterns.size(); ++i) {
            patterns_.push_back(PatternEntry{patternTexts_[i].data(), static_cast<int16_t>(patterns[i].second)});
            if (patterns[i].second == 'i') ++runState.includeCount;
        }
        runState.patternList = patterns_.data();
        runState.patternCount = static_cast<uint16_t>(patterns_.size());
    }

    // Appends a record by hand, as a scan would.
    void AddRecord(const char *externalName, const char *storedName) {
        FoundFile *f = static_cast<FoundFile *>(AllocZeroed(sizeof(FoundFile)));
        f->externalName = CopyText(externalName);
        f->storedName = CopyText(storedName);
        AppendFoundFile(f);
    }

    static std::vector<std::string> FoundExternal() {
        std::vector<std::string> names;
        for (FoundFile *f = runState.foundList; f; f = f->next) names.push_back(f->externalName);
        return names;
    }
    static std::vector<std::string> FoundStored() {
        std::vector<std::string> names;
        for (FoundFile *f = runState.foundList; f; f = f->next) names.push_back(f->storedName);
        return names;
    }
    std::vector<std::string> SelectedEntries() const {
        std::vector<std::string> names;
        for (ZipEntry *e : entries_)
            if (e->selected) names.push_back(e->storedName);
        return names;
    }

    std::vector<ZipEntry *> entries_;
    std::vector<ZipEntry *> sorted_;
    std::vector<std::string> patternTexts_;
    std::vector<PatternEntry> patterns_;
};

// The same, run inside a fresh temporary tree as the current directory.
class TreeTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        oldDirectory_ = buffer;
        ASSERT_EQ(chdir(root_.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldDirectory_.c_str()), 0);
        SelectTest::TearDown();
    }

    pztest::TempDir root_;
    std::string oldDirectory_;
};

// True once the real warning routine is linked in; until then the warning
// texts cannot be seen and the tests that read them skip that part.
inline bool WarningsAreShown() {
    pztest::MessageCatcher catcher;
    int16_t saved = runState.showMessages;
    runState.showMessages = 1;
    Warn("probe", "");
    runState.showMessages = saved;
    return !catcher.texts.empty();
}

// A caught message without the line end a message box may carry.
inline std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

#endif
