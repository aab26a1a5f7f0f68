// Runs from several threads at once: each waits for the one before it and
// then works with state of its own, so every archive comes out as if the
// runs had been made one after another. Meanwhile other threads read
// summaries, install message handlers and make windows, which never touch a
// run. A run started from inside a callback of the running run is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

using pipetest::ParseArchiveFile;

ZipCommand Record(const std::string &archive, const std::string &items, int16_t function, int16_t level) {
    ZipCommand command = pztest::MakeRecord(archive.c_str());
    command.Function = function;
    command.compFactor = level;
    command.quietFlag = 1;
    command.lpszItemList = items.c_str();
    return command;
}

// Names with their contents as the archive holds them, checked with zlib's
// inflater against each entry's CRC.
std::map<std::string, std::string> Entries(const std::string &archive) {
    std::map<std::string, std::string> found;
    pipetest::RawArchive raw = ParseArchiveFile(archive);
    EXPECT_TRUE(raw.parsed) << archive;
    for (const pipetest::RawEntry &entry : raw.entries) {
        EXPECT_TRUE(entry.dataSound) << archive << ": " << entry.name;
        found[entry.name] = entry.data;
    }
    return found;
}

// "prefix" + std::to_string(n) makes GCC 12 warn of an overlapping copy
// (-Wrestrict) where there is none; appending to a named string does not.
std::string Numbered(const char *prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

TEST(ConcurrentRuns, EightThreadsEachWithArchivesOfTheirOwn) {
    constexpr int threadCount = 8;
    constexpr int roundCount = 6;
    pztest::TempDir dir;
    std::atomic<bool> finished{false};
    std::vector<std::string> failures[threadCount];

    auto worker = [&](int t) {
        std::string folder = dir / Numbered("t", t);
        for (int round = 0; round < roundCount; ++round) {
            std::string archive = folder + "/r" + std::to_string(round) + ".zip";
            std::string a = folder + "/a.txt", b = folder + "/b.bin";
            std::string textA = "thread " + std::to_string(t) + " round " + std::to_string(round) + "\n";
            std::string textB = pztest::RandomBytes(20000 + 1000 * t, t * 100 + round);
            for (int k = 0; k < 6; ++k) textA += textA;
            pztest::WriteFile(a, textA);
            pztest::WriteFile(b, textB);
            std::string both = a + " " + b;
            int16_t level = static_cast<int16_t>((t + round) % 10);
            ZipCommand add = Record(archive, both, PZIP_ADD, level);
            add.noDirectoryNamesFlag = 1;
            int16_t code = PZIP(&add);
            if (code != 0) failures[t].push_back("add gave " + std::to_string(code));
            std::string storedB = "b.bin";
            ZipCommand remove = Record(archive, storedB, PZIP_DELETE, level);
            code = PZIP(&remove);
            if (code != 0) failures[t].push_back("delete gave " + std::to_string(code));
            std::map<std::string, std::string> entries = Entries(archive);
            std::string stored = "a.txt";
            if (entries.size() != 1 || entries[stored] != textA)
                failures[t].push_back(archive + " does not hold exactly " + stored);
        }
    };
    // Reads and window calls from a thread of their own while the runs go on.
    auto reader = [&] {
        PzArchiveSummary summary;
        while (!finished.load()) {
            PZIPSummarize((dir / "t0/r0.zip").c_str(), &summary);
            uint16_t window = PZIPCreateWindow(
                "Status", [](uint16_t, uint16_t, uint16_t, intptr_t, void *) -> intptr_t { return 0; },
                nullptr);
            PZIPDestroyWindow(window);
            PZIPSetMessageHandler(nullptr, nullptr);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) threads.emplace_back(worker, t);
    std::thread side(reader);
    for (std::thread &thread : threads) thread.join();
    finished = true;
    side.join();

    for (int t = 0; t < threadCount; ++t)
        for (const std::string &failure : failures[t]) ADD_FAILURE() << "thread " << t << ": " << failure;
    for (int t = 0; t < threadCount; ++t) {
        std::string last = dir / (Numbered("t", t) + Numbered("/r", roundCount - 1) + ".zip");
        EXPECT_EQ(pztest::CheckWithPython(last), "") << last;
    }
}

TEST(ConcurrentRuns, TwoThreadsAddingToOneArchiveLoseNothing) {
    constexpr int filesPerThread = 12;
    pztest::TempDir dir;
    std::string archive = dir / "shared.zip";
    std::vector<int16_t> codes[2];
    auto worker = [&](int t) {
        for (int k = 0; k < filesPerThread; ++k) {
            std::string file = dir / (Numbered("f", t) + Numbered("_", k) + ".txt");
            pztest::WriteFile(file, pztest::RandomBytes(3000 + k, t * 50 + k));
            ZipCommand add = Record(archive, file, PZIP_ADD, static_cast<int16_t>(k % 10));
            add.noDirectoryNamesFlag = 1;
            codes[t].push_back(PZIP(&add));
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();

    for (int t = 0; t < 2; ++t)
        for (int16_t code : codes[t]) EXPECT_EQ(code, 0) << "thread " << t;
    std::map<std::string, std::string> entries = Entries(archive);
    EXPECT_EQ(entries.size(), 2u * filesPerThread);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < filesPerThread; ++k) {
            std::string name = Numbered("f", t) + Numbered("_", k) + ".txt";
            EXPECT_EQ(entries[name], pztest::RandomBytes(3000 + k, t * 50 + k)) << name;
        }
    EXPECT_EQ(pztest::CheckWith7z(archive), "");
    EXPECT_TRUE(pipetest::TempFilesIn(dir.path()).empty());
}

// A callback that starts a run of its own gets 16 and a message, and the
// run it interrupted goes on to a whole archive.
struct NestedCall {
    std::string archive;
    std::string item;
    int16_t nestedCode = -1;
};

void StartNestedRun(const char *, int32_t, void *userData) {
    NestedCall *call = static_cast<NestedCall *>(userData);
    if (call->nestedCode != -1) return;
    ZipCommand inner = pztest::MakeRecord(call->archive.c_str());
    inner.lpszItemList = call->item.c_str();
    call->nestedCode = PZIP(&inner);
}

TEST(ConcurrentRuns, RunFromInsideACallbackIsRefusedWithAMessage) {
    pztest::TempDir dir;
    pztest::MessageCatcher catcher;
    NestedCall call;
    call.archive = dir / "inner.zip";
    call.item = dir / "a.txt";
    pztest::WriteFile(call.item, "some text\n");
    std::string archive = dir / "outer.zip";
    ZipCommand outer = pztest::MakeRecord(archive.c_str());
    outer.lpszItemList = call.item.c_str();
    outer.lpMajorStatus = StartNestedRun;
    outer.lpMajorUserData = &call;

    EXPECT_EQ(PZIP(&outer), 0);
    EXPECT_EQ(call.nestedCode, ERR_ARGUMENTS);
    EXPECT_FALSE(pztest::FileExists(call.archive));
    ASSERT_EQ(catcher.texts.size(), 1u);
    EXPECT_NE(catcher.texts[0].find("Invalid command arguments"), std::string::npos) << catcher.texts[0];
    EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
}

}  // namespace
