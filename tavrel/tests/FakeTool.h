// Fake desktop tools for tests: a script named like the tool, first on PATH, that appends each
// argument on a line of its own and then "--" to a log file, and exits with a chosen status.
// PATH is restored when the fake goes.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TestFolder.h"

class FakeTool {
public:
    FakeTool(const TestFolder& folder, const std::string& name, int exit_status = 0)
        : log_(folder.File(name + ".log")) {
        std::string bin = folder.File("bin");
        mkdir(bin.c_str(), 0700);
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log_ +
                             "'\nprintf -- '--\\n' >> '" + log_ + "'\nexit " + std::to_string(exit_status) + "\n";
        std::string path = bin + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fputs(script.c_str(), f);
        fclose(f);
        chmod(path.c_str(), 0700);
        path_.Set("PATH", bin + ":/usr/bin:/bin");
    }

    // Each run's arguments, in order.
    std::vector<std::vector<std::string>> Runs() const {
        std::vector<std::vector<std::string>> runs(1);
        std::string text = ReadWholeFile(log_), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "--")
                runs.emplace_back();
            else
                runs.back().push_back(line);
            line.clear();
        }
        runs.pop_back();
        return runs;
    }
    // Waits (up to 5 s) until the tool ran count times; the runs seen.
    std::vector<std::vector<std::string>> WaitForRuns(size_t count) const {
        for (int i = 0; i < 500; ++i) {
            auto runs = Runs();
            if (runs.size() >= count)
                return runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Runs();
    }

private:
    std::string log_;
    ScopedEnv path_;   // PATH as it was, set or not
};
