// One large file shared out over the threads tells the host what a run on
// one thread tells it: every percentage of the file once, in order, and a
// cancel from a report stops the run after the same percentages. The file
// ends in blocks far longer than may go out stored, so that the input is
// read far ahead of the blocks written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

using pztest::OLD_TIME;

struct Heard {
    std::vector<std::string> events;
    int cancelAfter = 0;   // cancels the run at this minor report (0: never)
    int minors = 0;
};

void OnMinor(const char *text, int32_t percent, void *userData) {
    Heard *heard = static_cast<Heard *>(userData);
    heard->events.push_back(std::string(text) + " " + std::to_string(percent));
    if (++heard->minors == heard->cancelAfter) PZIPCancel();
}

class SplitReports : public pipetest::PipelineTest {
protected:
    struct Outcome {
        int16_t code;
        std::string archive;
        std::vector<std::string> events;
    };
    Outcome RunWith(int32_t threads, int16_t level, int cancelAfter) {
        std::filesystem::remove(dir_ / "out.zip");
        ZipCommand command = Command(PZIP_ADD, "out.zip", "large.txt");
        command.compFactor = level;
        Heard heard;
        heard.cancelAfter = cancelAfter;
        command.lpMinorStatus = OnMinor;
        command.lpMinorUserData = &heard;
        PZIPSetThreads(threads);
        Outcome outcome;
        outcome.code = PZIP(&command);
        outcome.archive = pztest::FileExists(dir_ / "out.zip") ? pztest::ReadFile(dir_ / "out.zip") : "";
        outcome.events = heard.events;
        return outcome;
    }
};

TEST_F(SplitReports, EveryPercentageOnceInOrderAtEveryThreadCount) {
    // Text and random stretches, then a long run of one byte: blocks of
    // 4 MB of input whose reports all wait for them.
    std::string text;
    for (int n = 0; text.size() < (14u << 20); ++n)
        text += n % 3 == 2 ? pztest::RandomBytes(40000 + 977 * n % 30000, n) : pztest::Text("row " + std::to_string(n), 900 + 37 * n % 5000);
    text.append(8u << 20, 'r');
    Write("large.txt", text, OLD_TIME);
    for (int16_t level : {4, 6, 9}) {
        Outcome serial = RunWith(1, level, 0);
        ASSERT_EQ(serial.code, 0);
        ASSERT_EQ(serial.events.size(), 100u);
        for (int32_t threads : {2, 3, 16}) {
            Outcome split = RunWith(threads, level, 0);
            EXPECT_EQ(split.code, 0);
            EXPECT_TRUE(split.archive == serial.archive) << "level " << level << ", " << threads << " threads";
            EXPECT_EQ(split.events, serial.events) << "level " << level << ", " << threads << " threads";
        }
    }
    EXPECT_EQ(pztest::CheckWithUnzip(dir_ / "out.zip"), "");
    // Cancelled at a report in the text, and at one in the long run.
    for (int cancelAt : {30, 80}) {
        Outcome serial = RunWith(1, 6, cancelAt);
        ASSERT_EQ(serial.code, ERR_INTERRUPTED);
        for (int32_t threads : {2, 16}) {
            Outcome split = RunWith(threads, 6, cancelAt);
            EXPECT_EQ(split.code, serial.code) << threads << " threads";
            EXPECT_EQ(split.events, serial.events) << "cancelled at " << cancelAt << ", " << threads << " threads";
        }
    }
}

}  // namespace
