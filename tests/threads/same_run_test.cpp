// The same run whatever the number of threads: for 1, 2, 3 and 16 threads
// the archive is byte for byte the same, and so are the response code, the
// messages, the log and every callback (texts, percentages, order, thread).
// The trees hold empty files, one large file among small ones (large enough
// that its output goes to a spill file), files begun ahead of their turn,
// stored names, binary files with
// line-end conversion, a file that cannot be opened, and old entries copied
// raw by update, delete, freshen, grow, fix and move; one run is cancelled
// partway. A pool started while the scan goes on passes over the files the
// selection drops, and runs that fail or are cancelled once it has started
// end as on one thread. A single large file is shared out over the threads, and one run
// of it is cancelled partway; so are large files among small ones, which
// the free workers share in pieces.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

using pztest::NEW_TIME;
using pztest::OLD_TIME;

// Everything a host can see of a run, in the order it saw it.
struct Observed {
    pthread_t runThread;
    std::vector<std::string> events;
    std::string cancelAt;     // the callback text that cancels, or ""
    int cancelAfter = 0;      // ... on its nth call
    int seen = 0;
    std::string vanishOnMessage;  // a message at which this file is removed
    std::string vanishPath;
};

void Note(Observed *observed, const std::string &what) {
    bool onRunThread = pthread_equal(pthread_self(), observed->runThread);
    observed->events.push_back(onRunThread ? what : "OFF THREAD " + what);
    if (!observed->cancelAt.empty() && what.find(observed->cancelAt) != std::string::npos &&
        ++observed->seen == observed->cancelAfter)
        PZIPCancel();
}

void OnMajor(const char *text, int32_t percent, void *userData) {
    Note(static_cast<Observed *>(userData), std::string("major ") + text + " " + std::to_string(percent));
}

void OnMinor(const char *text, int32_t percent, void *userData) {
    Note(static_cast<Observed *>(userData), std::string("minor ") + text + " " + std::to_string(percent));
}

void OnMessage(const char *caption, const char *text, void *context) {
    Observed *observed = static_cast<Observed *>(context);
    Note(observed, std::string("message ") + caption + ": " + text);
    if (!observed->vanishOnMessage.empty() && std::string(text).find(observed->vanishOnMessage) != std::string::npos)
        std::filesystem::remove(observed->vanishPath);
}

struct RunRecord {
    int16_t code;
    std::string archive;
    std::vector<std::string> events;
    std::string log;
};

struct Scenario {
    std::string name;
    // Makes the tree (and the old archive) afresh; returns the command.
    std::function<void(class SameRun *, ZipCommand *)> prepare;
    // Observed fields a scenario sets: cancels, vanishing files.
    std::function<void(class SameRun *, Observed *)> observe;
};

class SameRun : public pipetest::PipelineTest, public ::testing::WithParamInterface<Scenario> {
public:
    using PipelineTest::dir_;
    using PipelineTest::Write;
    using PipelineTest::Command;
    // Small files of text and binary, empty files, a folder, and one large
    // file whose deflated output is past what one entry keeps in memory.
    void WriteTree(bool withLargeFile = true) {
        for (int n = 0; n < 40; ++n) {
            std::string name = "tree/small" + std::to_string(n) + (n % 5 == 0 ? ".bin" : ".txt");
            std::string bytes = n % 5 == 0 ? pztest::RandomBytes(300 + 97 * n, n) : pztest::Text("line " + std::to_string(n), 5 + 13 * n);
            Write(name, bytes, OLD_TIME);
        }
        for (int n = 0; n < 3; ++n) Write("tree/empty" + std::to_string(n) + ".txt", "", OLD_TIME);
        Write("tree/sub/inner.txt", pztest::Text("inner", 400), OLD_TIME);
        Write("tree/sub/packed.zip", pztest::Text("stored by suffix", 50), OLD_TIME);
        if (withLargeFile) Write("tree/big.dat", Big(), OLD_TIME);
        Write("tree/middle.txt", pztest::Text("middle", 30000), OLD_TIME);
        pipetest::SetFileTime(dir_ / "tree/sub", OLD_TIME);
        pipetest::SetFileTime(dir_ / "tree", OLD_TIME);
    }
    // 6 MB of text and binary stretches: one entry that all the threads
    // share (past two chunks of the split, in more than one round for a few
    // threads).
    static const std::string &Single() {
        static const std::string single = [] {
            std::string out;
            for (int n = 0; out.size() < (6u << 20); ++n)
                out += n % 3 == 2 ? pztest::RandomBytes(40000 + 977 * n, n) : pztest::Text("single " + std::to_string(n), 900 + 37 * n);
            return out;
        }();
        return single;
    }
    static const std::string &Big() {
        // 14 MB that deflate cannot shrink much: more than one entry may
        // hold in memory, so its output waits in a spill file.
        static const std::string big = pztest::RandomBytes(14 << 20, 77);
        return big;
    }

    // An archive of the tree made by a run of one thread.
    void MakeOldArchive(const std::string &name) {
        PZIPSetThreads(1);
        ZipCommand command = Command(PZIP_ADD, name, "tree");
        command.recurseFlag = 1;
        ASSERT_EQ(PZIP(&command), 0);
    }

    RunRecord RunWith(int32_t threads) {
        for (const auto &item : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(item);
        const Scenario &scenario = GetParam();
        ZipCommand command = pztest::MakeRecord(nullptr);
        scenario.prepare(this, &command);
        // Folders written to while preparing get one time for every run.
        for (const auto &item : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (item.is_directory()) pipetest::SetFileTime(item.path().string(), OLD_TIME);
        // The log shows the record's pointers: every run gets the same ones.
        zipText_ = command.lpszZIPFile;
        itemsText_ = command.lpszItemList ? command.lpszItemList : "";
        command.lpszZIPFile = zipText_.c_str();
        command.lpszItemList = command.lpszItemList ? itemsText_.c_str() : nullptr;
        std::filesystem::create_directories(dir_ / "log");
        std::filesystem::remove(dir_ / "log/PELKORN.LOG");
        setenv("PZIP_LOG_DIR", (dir_ / "log").c_str(), 1);
        Observed observed;
        observed.runThread = pthread_self();
        if (scenario.observe) scenario.observe(this, &observed);
        command.lpMajorStatus = OnMajor;
        command.lpMajorUserData = &observed;
        command.lpMinorStatus = OnMinor;
        command.lpMinorUserData = &observed;
        command.logFlag = 1;
        PZIPSetMessageHandler(OnMessage, &observed);
        PZIPSetThreads(threads);
        RunRecord record;
        record.code = PZIP(&command);
        PZIPSetMessageHandler(nullptr, nullptr);
        unsetenv("PZIP_LOG_DIR");
        record.events = observed.events;
        record.archive = pztest::FileExists(dir_ / "out.zip") ? pztest::ReadFile(dir_ / "out.zip") : "";
        record.log = pztest::ReadFile(dir_ / "log/PELKORN.LOG");
        EXPECT_TRUE(pipetest::TempFilesIn(dir_.path()).empty()) << threads << " threads: temporary file left";
        return record;
    }

    // A record whose strings live as long as the test program, so that the
    // log (which shows the record's pointers) is the same for every run.
    ZipCommand Record(int16_t function, const std::string &items, int16_t level = 6) {
        ZipCommand command = Command(function, "out.zip", items);
        command.compFactor = level;
        command.quietFlag = 0;
        return command;
    }

private:
    std::string zipText_, itemsText_;
};

std::string First(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    for (size_t n = 0; n < a.size() || n < b.size(); ++n) {
        std::string left = n < a.size() ? a[n] : "(none)", right = n < b.size() ? b[n] : "(none)";
        if (left != right) return "event " + std::to_string(n) + ": '" + left + "' against '" + right + "'";
    }
    return "";
}

TEST_P(SameRun, ForEveryThreadCount) {
    RunRecord serial = RunWith(1);
    for (const std::string &event : serial.events) EXPECT_EQ(event.rfind("OFF THREAD", 0), std::string::npos) << event;
    if (!serial.archive.empty() && (serial.code == 0 || serial.code == ERR_NOT_FOUND)) {
        EXPECT_EQ(pztest::CheckWithPython(dir_ / "out.zip"), "");
    }
    for (int32_t threads : {2, 3, 16}) {
        RunRecord threaded = RunWith(threads);
        EXPECT_EQ(threaded.code, serial.code) << threads << " threads";
        EXPECT_TRUE(threaded.archive == serial.archive) << threads << " threads: the archives differ";
        if (threaded.archive != serial.archive) {
            pztest::WriteFile("/tmp/same_run_serial.zip", serial.archive);
            pztest::WriteFile("/tmp/same_run_threaded.zip", threaded.archive);
        }
        EXPECT_EQ(First(threaded.events, serial.events), "") << threads << " threads";
        EXPECT_EQ(threaded.log, serial.log) << threads << " threads: the logs differ";
    }
}

const Scenario scenarios[] = {
    {"add_tree",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
     },
     nullptr},
    // Files long enough to be begun ahead of their turn, between small ones
    // and one after another, at a level that takes its time over them.
    {"add_large_files_begun_ahead_among_small_ones",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         for (int n = 0; n < 5; ++n) {
             std::string bytes = pztest::Text("large " + std::to_string(n), 80000 + 9000 * n);
             if (n % 2 == 1) bytes += pztest::RandomBytes(200000, 500 + n);
             t->Write("tree/large" + std::to_string(n) + (n < 3 ? "/file.txt" : ".txt"), bytes, OLD_TIME);
         }
         *c = t->Record(PZIP_ADD, "tree", 9);
         c->recurseFlag = 1;
     },
     nullptr},
    {"add_at_level_1_with_line_ends_and_stored_suffixes",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         *c = t->Record(PZIP_ADD, "tree", 1);
         c->recurseFlag = 1;
         c->convertLFtoCRLFFlag = 1;
         c->dontCompressTheseSuffixesFlag = 1;
         c->lpszStoreSuffixes = ".zip:.bin";
     },
     nullptr},
    {"store_only",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         *c = t->Record(PZIP_ADD, "tree", 0);
         c->recurseFlag = 1;
     },
     nullptr},
    {"update_copies_old_entries_raw",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         t->MakeOldArchive("out.zip");
         for (int n : {3, 7, 20}) t->Write("tree/small" + std::to_string(n) + ".txt", pztest::Text("newer", 99 * n), NEW_TIME);
         t->Write("tree/added.txt", pztest::Text("added", 300), NEW_TIME);
         *c = t->Record(PZIP_UPDATE, "tree");
         c->recurseFlag = 1;
     },
     nullptr},
    {"freshen",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         t->MakeOldArchive("out.zip");
         t->Write("tree/small4.txt", pztest::Text("fresher", 700), NEW_TIME);
         t->Write("tree/big.dat", SameRun::Big().substr(1000), NEW_TIME);
         t->Write("tree/not-in-archive.txt", "left out", NEW_TIME);
         *c = t->Record(PZIP_FRESHEN, "tree");
         c->recurseFlag = 1;
     },
     nullptr},
    {"delete",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->MakeOldArchive("out.zip");
         *c = t->Record(PZIP_DELETE, "tree/small1?.txt tree/middle.txt");
     },
     nullptr},
    {"grow_in_place",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->MakeOldArchive("out.zip");
         for (int n = 0; n < 12; ++n) t->Write("more/m" + std::to_string(n) + ".txt", pztest::Text("more", 50 * n), NEW_TIME);
         *c = t->Record(PZIP_ADD, "more");
         c->recurseFlag = 1;
         c->growExistingFlag = 1;
     },
     nullptr},
    {"fix_a_damaged_archive_and_add",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->MakeOldArchive("out.zip");
         // The directory cut off: only the local headers are left to go by.
         std::string bytes = pztest::ReadFile(t->dir_ / "out.zip");
         pztest::WriteFile(t->dir_ / "out.zip", bytes.substr(0, bytes.size() - 300));
         for (int n = 0; n < 6; ++n) t->Write("more/m" + std::to_string(n) + ".txt", pztest::Text("more", 70 * n + 1), NEW_TIME);
         *c = t->Record(PZIP_ADD, "more");
         c->recurseFlag = 1;
         c->fixFlag = 1;
     },
     nullptr},
    {"move",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
         c->deleteOriginalFlag = 1;
     },
     nullptr},
    // The old archive keeps the pool from starting during the scan, where
    // the file would be read before it goes.
    {"file_that_cannot_be_opened_ends_the_adding",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->Write("keep/other.txt", pztest::Text("kept", 30), OLD_TIME);
         PZIPSetThreads(1);
         ZipCommand old = t->Command(PZIP_ADD, "out.zip", "keep/other.txt");
         ASSERT_EQ(PZIP(&old), 0);
         *c = t->Record(PZIP_ADD, "tree/small1.txt tree/small2.txt tree/middle.txt tree/small3.txt no-such-name");
     },
     // The file goes once the names are read, before anything is written.
     [](SameRun *t, Observed *o) {
         o->vanishOnMessage = "name not matched: no-such-name";
         o->vanishPath = t->dir_ / "tree/small2.txt";
     }},
    {"old_entry_whose_file_cannot_be_opened_is_carried_over",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->MakeOldArchive("out.zip");
         for (int n : {1, 2, 3}) t->Write("tree/small" + std::to_string(n) + ".txt", pztest::Text("newer", 40 * n), NEW_TIME);
         *c = t->Record(PZIP_UPDATE, "tree/small1.txt tree/small2.txt tree/small3.txt no-such-name");
     },
     [](SameRun *t, Observed *o) {
         o->vanishOnMessage = "name not matched: no-such-name";
         o->vanishPath = t->dir_ / "tree/small2.txt";
     }},
    {"cancel_partway_through_the_large_file",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
     },
     [](SameRun *, Observed *o) {
         o->cancelAt = "minor tree/big.dat";
         o->cancelAfter = 30;
     }},
    // Large files among small ones, shared out in pieces to the workers
    // that are free (two of them begun ahead of their turn together, one
    // the last entry), at a lazy level, and at a greedy level, which shares
    // only the largest (18 MB; Big stays on one worker there).
    {"large_files_shared_over_the_free_workers",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->Write("tree/lib/a.so", SameRun::Single(), OLD_TIME);
         t->Write("tree/lib/b.so", SameRun::Single().substr(12345) + pztest::RandomBytes(70000, 9), OLD_TIME);
         t->Write("tree/zz-last.dat", SameRun::Single().substr(0, 5u << 20), OLD_TIME);
         *c = t->Record(PZIP_ADD, "tree", 9);
         c->recurseFlag = 1;
     },
     nullptr},
    {"large_files_shared_at_level_2",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         t->Write("tree/lib/a.so", SameRun::Single() + SameRun::Single() + SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "tree", 2);
         c->recurseFlag = 1;
     },
     nullptr},
    {"cancel_partway_through_a_shared_file_among_small_ones",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->Write("tree/lib/a.so", SameRun::Single(), OLD_TIME);
         t->Write("tree/lib/b.so", SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "tree", 6);
         c->recurseFlag = 1;
     },
     [](SameRun *, Observed *o) {
         o->cancelAt = "minor tree/lib/b.so";
         o->cancelAfter = 20;
     }},
    {"one_large_file_shared_by_the_threads",
     [](SameRun *t, ZipCommand *c) {
         t->Write("single.dat", SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "single.dat");
     },
     nullptr},
    {"one_large_file_at_level_9",
     [](SameRun *t, ZipCommand *c) {
         t->Write("single.dat", SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "single.dat", 9);
     },
     nullptr},
    {"one_large_file_with_line_ends_converted",
     [](SameRun *t, ZipCommand *c) {
         t->Write("single.dat", SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "single.dat", 5);
         c->convertLFtoCRLFFlag = 1;
     },
     nullptr},
    {"cancel_partway_through_one_large_file",
     [](SameRun *t, ZipCommand *c) {
         t->Write("single.dat", SameRun::Single(), OLD_TIME);
         *c = t->Record(PZIP_ADD, "single.dat");
     },
     [](SameRun *, Observed *o) {
         o->cancelAt = "minor single.dat";
         o->cancelAfter = 100;
     }},
    // The pool starts while the scan goes on; the selection then drops
    // some of the files it was handed (older than the date, among them the
    // large file whose output went to a spill file, a name given twice, a
    // link to nothing), which are passed over unseen.
    {"pool_started_by_the_scan_passes_over_files_the_date_drops",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         for (int n = 0; n < 40; n += 3) t->Write("tree/small" + std::to_string(n) + ".txt", pztest::Text("new", 30 + n), NEW_TIME);
         t->Write("tree/sub/newer.txt", pztest::Text("newer", 900), NEW_TIME);
         std::filesystem::create_symlink("no-such-target", t->dir_ / "tree/dangling");
         *c = t->Record(PZIP_ADD, "tree tree/sub/newer.txt");
         c->recurseFlag = 1;
         c->afterDateFlag = 1;
         c->lpszDate = "010116";
     },
     nullptr},
    {"pool_started_by_the_scan_with_files_named_twice",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         *c = t->Record(PZIP_ADD, "tree/small3.txt tree/middle.txt tree tree/small3.txt tree/small30.txt");
         c->recurseFlag = 1;
     },
     nullptr},
    // Runs that fail once the scan has started the pool.
    {"pool_started_by_the_scan_then_a_stored_name_repeated",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         t->Write("tree/sub/small7.txt", "another small7", OLD_TIME);
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
         c->noDirectoryNamesFlag = 1;
     },
     nullptr},
    {"pool_started_by_the_scan_then_nothing_to_do",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
         c->afterDateFlag = 1;
         c->lpszDate = "010120";
     },
     nullptr},
    // Refused once every entry is written: the archive is not made.
    {"pool_started_by_the_scan_then_a_comment_too_long",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
         static const std::string comment(70000, 'c');
         c->addCommentFlag = 1;
         c->lpszComment = comment.c_str();
     },
     nullptr},
    {"cancel_while_the_scan_feeds_the_pool",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree();
         t->Write("more/m.txt", "more", OLD_TIME);
         *c = t->Record(PZIP_ADD, "tree no-such-name more");
         c->recurseFlag = 1;
     },
     [](SameRun *, Observed *o) {
         o->cancelAt = "name not matched: no-such-name";
         o->cancelAfter = 1;
     }},
    {"cancel_at_an_item",
     [](SameRun *t, ZipCommand *c) {
         t->WriteTree(false);
         *c = t->Record(PZIP_ADD, "tree");
         c->recurseFlag = 1;
     },
     [](SameRun *, Observed *o) {
         o->cancelAt = "major Item 20 of";
         o->cancelAfter = 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Trees, SameRun, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

}  // namespace
