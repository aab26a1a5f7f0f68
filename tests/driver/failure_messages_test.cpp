// What a user reads when a run fails for want of memory: every error names
// the code's own message and, in parentheses, what was being done in plain
// words or the file concerned, never a routine of the library.
#include <regex>

#include "driver/pipeline_fixture.h"
#include "platform/fault.h"

namespace pipetest {
namespace {

class FailureMessages : public PipelineTest {};

TEST_F(FailureMessages, NoAllocationFailureShowsAnInternalName) {
    Write("notes.txt", Text("notes", 400), OLD_TIME);
    // An identifier of the code: words joined by an underscore, or a call.
    std::regex internalName(R"([A-Za-z]+_[A-Za-z_]+|[A-Za-z]+\(\))");
    int failed = 0;
    for (int32_t n = 1; n < 400; ++n) {
        pztest::MessageCatcher catcher;
        ZipCommand command = Command(PZIP_ADD, "out.zip", "notes.txt");
        command.quietFlag = 0;
        ArmFault(0, n);
        int16_t code = PZIP(&command);
        int32_t counted = CountedAllocations();
        DisarmFault();
        std::remove("out.zip");
        if (code != 0) ++failed;
        for (const std::string &text : catcher.texts)
            EXPECT_FALSE(std::regex_search(text, internalName)) << "allocation " << n << ": " << text;
        if (counted < n) break;  // the run made fewer allocations: every one has failed once
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace pipetest
