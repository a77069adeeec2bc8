// uAnswerFile: answers for dialogs, panels and pickers read from a file, so that scripted runs
// ("--answers FILE") never wait for a person. Installed with nws::SetAnswerSource.
//
//   <answers>
//       <answer kind="alert" key="startup_fail" button="1" />
//       <answer kind="request" button="1" text="Clip one" />
//       <answer kind="open" button="1"><file path="/data/a.mov" /><file path="/data/b.mov" /></answer>
//       <answer kind="colour" button="1" colour="#FF0000" />
//       <answer kind="font" button="1" font="DejaVu Sans Bold Italic 12" />
//   </answers>
//
// Each question takes the first answer not yet used whose kind matches and whose key, when the
// answer gives one, equals the question's message key; each answer is used once. "button"
// absent is 0, which the dialogs take as their escape result. "colour" is #RRGGBB or #RRGGBBAA;
// "font" a font description (family, style words, size in points).
// The file is outside input: at most kMaxFileSize bytes and kMaxAnswers answers, each text and
// path bounded, at most nws::kMaxDropFiles files an answer. A file that breaks a rule loads
// nothing (-1 and a trace line naming the answer).
// Threads: Next may be called from any thread (window threads ask too); one lock guards the list.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nws.h"

namespace uAnswerKind {
constexpr const char* kAlert = "alert";      // alerts and the message box (button)
constexpr const char* kRequest = "request";  // requests (button, text)
constexpr const char* kOpen = "open";        // file panels (button, files)
constexpr const char* kSave = "save";
constexpr const char* kColour = "colour";    // colour picker (button, colour)
constexpr const char* kFont = "font";        // font picker (button, font)
}  // namespace uAnswerKind

class uAnswerFile : public nws::AnswerSource {
public:
    static constexpr unsigned long kMaxFileSize = 1ul << 20;
    static constexpr size_t kMaxAnswers = 10000;
    static constexpr size_t kMaxText = 64 * 1024;
    static constexpr size_t kMaxPath = 4096;
    static constexpr size_t kMaxName = 256;  // kinds, keys, fonts

    // "--answers FILE" or "--answers=FILE" in the arguments: the file ("" when the flag has no
    // value, so that loading it fails); null without the flag.
    static const char* PathFromArgs(int argc, const char* const* argv);

    // Replaces the answers by the file's; 0, or -1 (the answers are then empty).
    long Load(const char* path);
    std::optional<nws::Answer> Next(const char* kind, const char* message_key) override;
    // Answers not used yet.
    size_t Remaining() const;

private:
    struct Entry {
        std::string kind, key;
        nws::Answer answer;
        bool used = false;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};
