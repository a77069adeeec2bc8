// The main of every test program. ctest runs a program once per suite, so one test that never ends
// would hold its whole suite until ctest's own time-out, which says only "Timeout". A watchdog
// bounds each test instead: a test still running after --case_timeout=SECONDS (300 unless given)
// is named on stderr with how long it ran, and the program aborts, so the run fails in words. The
// same holds for the program's exit after its last test (static objects, the leak check): 120 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// A timer signal, not a thread: a test that forks and starts threads in the child (refused by the
// thread sanitizer once its parent has more than one thread) must see the process as it made it.
// The alarm is not inherited by a forked child.
char g_message[1024];
size_t g_message_size = 0;

void OnAlarm(int)
{
    ssize_t ignored = write(STDERR_FILENO, g_message, g_message_size);
    (void)ignored;
    std::abort();
}

class CaseWatchdog : public testing::EmptyTestEventListener {
public:
    explicit CaseWatchdog(unsigned seconds) : seconds_(seconds)
    {
        struct sigaction action = {};
        action.sa_handler = OnAlarm;
        sigaction(SIGALRM, &action, nullptr);
    }

    void OnTestStart(const testing::TestInfo& info) override
    {
        Arm((std::string(info.test_suite_name()) + "." + info.name()).c_str(), seconds_);
    }

    void OnTestEnd(const testing::TestInfo&) override { alarm(0); }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        Arm("The program's exit after its last test", 120);
    }

private:
    static void Arm(const char* what, unsigned seconds)
    {
        alarm(0);
        const int n = std::snprintf(g_message, sizeof g_message, "\n%s has not ended after %u s: the run stops here.\n",
                                    what, seconds);
        g_message_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof g_message - 1);
        alarm(seconds);
    }

    const unsigned seconds_;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    unsigned long seconds = 300;
    const char* const flag = "--case_timeout=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[i] + std::strlen(flag), &end, 10);
            if (*end != '\0' || value == 0 || value > 86400) {
                std::fprintf(stderr, "%s: %s wants a whole number of seconds from 1 to 86400\n", argv[0], argv[i]);
                return 2;
            }
            seconds = value;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog(static_cast<unsigned>(seconds)));
    return RUN_ALL_TESTS();
}
