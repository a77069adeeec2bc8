// Splits a command line into the numbered text variables of a record (ids 1, 2, 3 ... are plain
// numbers) and finds switches and named values in it. All static; a record is used by one thread.
#pragma once
#include <string>
#include <vector>

class yRecord;

class yCmdLine {
public:
    // Splits line at blanks, tabs and line feeds outside double quotes; quotes end a piece and drop
    // what was gathered before an opening quote. With skip_first the first piece (the program's name)
    // is dropped. 0.
    static long Parse(yRecord& args, const char* line, bool skip_first);
    // Adds each entry that is not empty or only white space. 0.
    static long Parse(yRecord& args, long argc, const char** argv, bool skip_first);

    // Argument at index counted from 0, default when absent.
    static const char* Arg_IdxAsCString(const yRecord& args, long index, const char* default_value);
    // The argument right after the first one equal to name, default when name is absent or last.
    static const char* Arg_AsCString(const yRecord& args, const char* name, const char* default_value);
    static long Arg_AsInt32(const yRecord& args, const char* name, long default_value);
    // Some argument starts with '-', holds letter after it, and is last or followed by another switch.
    static bool SwitchExists(const yRecord& args, char letter, bool ignored = false);

protected:
    static long find_arg(const yRecord& args, const char* name);
    static const char* get_arg1(const yRecord& args, long id);
    static bool is_only_whitespace(const char* text, long length);
    static void make_empty(yRecord& args);
    static void add_arg(yRecord& args, const char* text, bool* skip);
    static void add_arg(yRecord& args, const char* text, long length, bool* skip);
    // The splitting rule of Parse, on its own: the pieces of line in order (skip_first not applied).
    static void split_line(const char* line, std::vector<std::string>& pieces);
};
