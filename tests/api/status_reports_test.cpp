// The percentages the status callbacks receive.
#include <string>
#include <utility>
#include <vector>

#include "run_state.h"
#include "support/test_support.h"
#include <gtest/gtest.h>

namespace {

// Records what the status callbacks receive and checks the rules for percentages: rounded down,
// held at 100, and passed on only when different from the last one sent. ReportMajor and
// ReportMinor read their callback and last percentage from runState, so the fixture sets both
// before each test. Major and Minor append to the two lists, which the tests then compare with the
// expected values.
struct Call {
    std::string text;
    int32_t percent;
    void *userData;
};

// Outside the fixture because the callbacks are plain functions and have no access to its members.
std::vector<Call> majorCalls;
std::vector<Call> minorCalls;

void Major(const char *text, int32_t percent, void *userData) { majorCalls.push_back({text, percent, userData}); }
void Minor(const char *text, int32_t percent, void *userData) { minorCalls.push_back({text, percent, userData}); }

class StatusReports : public ::testing::Test {
protected:
    void SetUp() override {
        majorCalls.clear();
        minorCalls.clear();
        // The address of a member serves as user data, so a test can tell that each callback got
        // its own pointer back.
        runState.majorStatus = {Major, &majorTag};
        runState.minorStatus = {Minor, &minorTag};
        // Starting from 0 is why a first report of 0 percent is not sent.
        runState.lastMajorPercent = 0;
        runState.lastMinorPercent = 0;
    }
    // runState outlives the fixture, so the pointers to its members must not stay there.
    void TearDown() override {
        runState.majorStatus = {nullptr, nullptr};
        runState.minorStatus = {nullptr, nullptr};
    }
    static std::vector<int32_t> Percents(const std::vector<Call> &calls) {
        std::vector<int32_t> percents;
        for (const Call &call : calls) percents.push_back(call.percent);
        return percents;
    }
    int majorTag = 0;
    int minorTag = 0;
};

}  // namespace

TEST_F(StatusReports, ThreeItems) {
    for (int item = 1; item <= 3; ++item) {
        std::string text = "Item " + std::to_string(item) + " of 3";
        ReportMajor(text.c_str(), 3, item);
    }
    ASSERT_EQ(majorCalls.size(), 3u);
    EXPECT_EQ(majorCalls[0].text, "Item 1 of 3");
    EXPECT_EQ(majorCalls[2].text, "Item 3 of 3");
    // Rounded down: 2 of 3 is 66.67 percent and gives 66.
    EXPECT_EQ(Percents(majorCalls), (std::vector<int32_t>{33, 66, 100}));
    EXPECT_EQ(majorCalls[1].userData, &majorTag);
    EXPECT_TRUE(minorCalls.empty());
}

TEST_F(StatusReports, TwoHundredItemsReportOnlyChanges) {
    ReportMajor("Item 1 of 200", 200, 1);  // 0 percent: never reported first
    ReportMajor("Item 2 of 200", 200, 2);
    // 3 of 200 is 1.5 percent, which rounds down to the 1 already sent, so it is dropped.
    ReportMajor("Item 3 of 200", 200, 3);
    ASSERT_EQ(majorCalls.size(), 1u);
    EXPECT_EQ(majorCalls[0].text, "Item 2 of 200");
    EXPECT_EQ(majorCalls[0].percent, 1);
}

TEST_F(StatusReports, FileReadInChunksReportsEachPercentOnce) {
    const int32_t length = 1000000;
    // Makes 122 calls, the last at 999424 bytes or 99 percent; the call after the loop supplies
    // the 100. The first call is at 0 percent and is not sent.
    for (int32_t done = 8192; done < length; done += 8192) ReportMinor("f.bin", length, done);
    ReportMinor("f.bin", length, length);
    // Steps of 0.82 percent pass every whole percent: 1 to 100, each once.
    std::vector<int32_t> expected;
    for (int32_t p = 1; p <= 100; ++p) expected.push_back(p);
    EXPECT_EQ(Percents(minorCalls), expected);
    EXPECT_EQ(minorCalls[0].userData, &minorTag);
}

TEST_F(StatusReports, TotalsAboveTheThirtyTwoBitProduct) {
    const int32_t total = 100000000;  // done * 100 needs more than 32 bits
    ReportMinor("big", total, 50000000);
    ReportMinor("big", total, 99999999);
    ReportMinor("big", total, total);
    ReportMinor("big", 2147483647, 2147483647);  // same 100: not reported
    // A drop from 100 to 49 is sent: the test is for a different value, not a higher one.
    ReportMinor("big", 2147483647, 1073741823);
    EXPECT_EQ(Percents(minorCalls), (std::vector<int32_t>{50, 99, 100, 49}));
    // The smallest count whose product with 100, 2147483700, passes the signed 32-bit limit of
    // 2147483647.
    ReportMajor("Item", 21474837, 21474837);
    EXPECT_EQ(Percents(majorCalls), (std::vector<int32_t>{100}));
}

// Files and counts past 32 bits, up to the largest a 64-bit count holds; a
// count past its total (a file that grew while read) reads as 100.
TEST_F(StatusReports, TotalsPastThirtyTwoBits) {
    const int64_t fiveGiB = int64_t{5} << 30;
    ReportMinor("huge", fiveGiB, fiveGiB / 4);
    ReportMinor("huge", fiveGiB, fiveGiB - 1);
    // 4096 past the total still reads as 100, which differs from the 99 before it and is sent.
    ReportMinor("huge", fiveGiB, fiveGiB + 4096);
    // Here even a 64-bit product would overflow, as 2 to the power 61 times 100 is over the limit,
    // yet the answer must be 50.
    ReportMinor("huge", int64_t{1} << 62, int64_t{1} << 61);
    // The 50 just before lets this second 100 through as a change.
    ReportMinor("huge", INT64_MAX, INT64_MAX);
    EXPECT_EQ(Percents(minorCalls), (std::vector<int32_t>{25, 99, 100, 50, 100}));
}

// Without a positive total there is no percentage to work out, and nothing may be divided by zero.
TEST_F(StatusReports, TotalOfZeroOrBelowReportsNothing) {
    ReportMinor("pipe", 0, 500);
    ReportMinor("pipe", -1, 500);
    ReportMajor("none", 0, 1);
    EXPECT_TRUE(minorCalls.empty());
    EXPECT_TRUE(majorCalls.empty());
}

TEST_F(StatusReports, NullCallbackMeansNoReports) {
    runState.majorStatus = {nullptr, nullptr};
    ReportMajor("Item 1 of 1", 1, 1);
    // The two callbacks are independent: minor reports continue while the major one is null.
    ReportMinor("f", 10, 5);
    EXPECT_TRUE(majorCalls.empty());
    EXPECT_EQ(Percents(minorCalls), (std::vector<int32_t>{50}));
    runState.minorStatus = {nullptr, nullptr};
    // 100 would be a change from 50, so only the null callback can explain why the list does not
    // grow.
    ReportMinor("f", 10, 10);
    EXPECT_EQ(minorCalls.size(), 1u);
}
