// crvd_tool info on a 2,000-shot document (4,000 assets), run as its own process, beside the same
// tool started without a command (its start-up alone: loading and linking its libraries), so that
// the start-up's share and the document's show in one run. Goal: info under 0.5 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../app/tests/DocumentWriter.h"
#include "TestFolder.h"

extern char** environ;

namespace {

constexpr long kShots = 2000;

// The tool's exit status, or -1 when it did not start or did not exit; its output is dropped.
int run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), CRVD_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ToolStage {
    ToolStage() {
        crvd_write::Document d;
        for (long i = 0; i < kShots; ++i)
            crvd_write::AddMediaShot(d, "clip" + std::to_string(i), folder.File("clip" + std::to_string(i) + ".mov"),
                                     "Clip " + std::to_string(i));
        folder.WriteFile("show.crvd", crvd_write::Write(d));
    }
    TestFolder folder;
};

ToolStage& stage() {
    static ToolStage s;
    return s;
}

void BM_ToolStartOnly(benchmark::State& state) {
    for (auto _ : state)
        if (run_tool({}) != 2) state.SkipWithError("the tool without a command exits 2");
}
BENCHMARK(BM_ToolStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ToolInfo2000Shots(benchmark::State& state) {
    const std::string path = stage().folder.File("show.crvd");
    for (auto _ : state)
        if (run_tool({"info", path}) != 0) state.SkipWithError("info");
    state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_ToolInfo2000Shots)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
