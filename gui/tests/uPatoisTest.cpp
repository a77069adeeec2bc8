#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UrvoTestEnv.h"
#include "uPatois.h"

namespace {

std::string language(const char* id, const std::string& entries) {
    return "<language id=\"" + std::string(id) + "\">" + entries + "</language>";
}
std::string patois(const std::string& languages) { return "<patois>" + languages + "</patois>"; }

class uPatoisTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.WriteFile("patois.xml",
                          patois(language("en",
                                          "<first s=\"main first\" />"
                                          "<platform linux=\"ours\" win=\"design\" s=\"plain\" />"
                                          "<win_only win=\"design\" s=\"plain\" />"
                                          "<s_only s=\"plain\" />"
                                          "<neither other=\"x\" />"
                                          "<app s=\"#APPLICATION_NAME# and #APPLICATION_NAME#\" />") +
                                 language("de", "<first s=\"erstes\" />")));
        // Siblings load in name order: "_a" before "_b"; the main file wins over both.
        folder_.WriteFile("patois_b.xml", patois(language("en", "<first s=\"b\" /><shared s=\"from b\" />")));
        folder_.WriteFile("patois_a.xml",
                          patois(language("en", "<first s=\"a\" /><shared s=\"from a\" /><only_a s=\"A\" />")));
        folder_.WriteFile("patois_c_de.xml", patois(language("de", "<only_c s=\"C\" />")));
        folder_.WriteFile("other.xml", patois(language("en", "<other_file s=\"never\" />")));
        table_.Initialize("Corvane", Base().c_str());
    }
    std::string Base() const { return folder_.File("patois"); }

    TestFolder folder_;
    uPatois table_;
};

TEST_F(uPatoisTest, MainFileThenSiblingsInNameOrderFirstTextWins) {
    ASSERT_EQ(table_.LoadLanguage("en"), 0);
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"first", "main first"},  {"shared", "from a"},     {"only_a", "A"},
        {"only_c", "only_c"},     // a file without the language adds nothing
        {"other_file", "other_file"},  // not a sibling
        {"platform", "ours"},     {"win_only", "design"},   {"s_only", "plain"},
        {"neither", "neither"},   {"app", "Corvane and Corvane"},
        {"unknown", "unknown"},
    };
    for (const Case& c : cases) EXPECT_STREQ(table_.Lookup(c.key), c.text) << c.key;
    EXPECT_EQ(table_.Lookup(nullptr), nullptr);
    EXPECT_STREQ(table_.CurrentLanguage(), "en");

    ASSERT_EQ(table_.LoadLanguage("de"), 0);
    EXPECT_STREQ(table_.CurrentLanguage(), "de");
    EXPECT_STREQ(table_.Lookup("first"), "erstes");
    EXPECT_STREQ(table_.Lookup("only_c"), "C");
    EXPECT_STREQ(table_.Lookup("shared"), "shared");

    ASSERT_EQ(table_.LoadLanguage(nullptr), 0);  // null means English
    EXPECT_STREQ(table_.CurrentLanguage(), "en");
    EXPECT_STREQ(table_.Lookup("first"), "main first");
}

TEST_F(uPatoisTest, AMissingOrBrokenMainFileReportsAndKeysStayUntranslated) {
    folder_.WriteFile("patois.xml", "<patois><language id=\"en\"><first s=\"x\" />");
    EXPECT_NE(table_.LoadLanguage("en"), 0);
    EXPECT_STREQ(table_.Lookup("first"), "a");  // the siblings still count
    uPatois empty;
    empty.Initialize("Corvane", folder_.File("nothing").c_str());
    EXPECT_NE(empty.LoadLanguage("en"), 0);
    EXPECT_STREQ(empty.Lookup("first"), "first");
}

TEST_F(uPatoisTest, UserLanguageComesFromTheLocale) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* def;
        const char* code;
    } cases[] = {
        {"de_DE.UTF-8", "fr_FR", "nl_NL", "en", "de"},
        {"", "fr_FR.UTF-8", "nl_NL", "en", "fr"},
        {nullptr, nullptr, "ja_JP.UTF-8", "en", "jp"},
        {nullptr, nullptr, "nl", "en", "nl"},
        {nullptr, nullptr, "en_GB@euro", "de", "en"},
        {nullptr, nullptr, "C", "de", "de"},
        {nullptr, nullptr, "POSIX", "fr", "fr"},
        {nullptr, nullptr, "sv_SE.UTF-8", "nl", "nl"},
        {nullptr, nullptr, nullptr, "en", "en"},
        {nullptr, nullptr, "it_IT", nullptr, "en"},  // a null default keeps the stored code
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        if (c.lc_all) env.Set("LC_ALL", c.lc_all); else env.Unset("LC_ALL");
        if (c.lc_messages) env.Set("LC_MESSAGES", c.lc_messages); else env.Unset("LC_MESSAGES");
        if (c.lang) env.Set("LANG", c.lang); else env.Unset("LANG");
        uPatois p;
        EXPECT_STREQ(p.GetUserLanguage(c.def), c.code) << (c.lang ? c.lang : "-");
    }
}

// Window threads look texts up while the main thread switches languages; a text handed out before
// a switch stays readable after it.
TEST_F(uPatoisTest, LookupDuringLanguageSwitchesNeverDangles) {
    ASSERT_EQ(table_.LoadLanguage("en"), 0);
    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            std::vector<const char*> kept;
            while (!done.load()) {
                const char* text = table_.Lookup("first");
                if (std::strcmp(text, "main first") != 0 && std::strcmp(text, "erstes") != 0) ++bad;
                if (kept.size() < 1000) kept.push_back(text);
                table_.CurrentLanguage();
            }
            for (const char* k : kept)
                if (std::strlen(k) < 6) ++bad;
        });
    for (int i = 0; i < 40; ++i) table_.LoadLanguage(i % 2 ? "en" : "de");
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(uPatoisTest, DefaultTableIsReplacedNotLeakedAndStops) {
    uPatois::Shutdown();
    uPatois* made = uPatois::Default();
    EXPECT_EQ(uPatois::Default(), made);
    uPatois::Startup();
    uPatois::Startup();  // the leak checker sees a table lost here
    EXPECT_NE(uPatois::Default(), nullptr);
    uPatois::Shutdown();
}

// The framework's own language files: every text it asks for has an English text.
TEST_F(uPatoisTest, RealFilesHaveEveryFrameworkTextInEnglish) {
    uPatois p;
    p.Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(p.LoadLanguage("en"), 0);
    for (const char* key : kUrvoTextKeys) {
        EXPECT_STRNE(p.Lookup(key), key) << key;
        EXPECT_STRNE(p.Lookup(key), "") << key;
    }
    for (const char* lang : {"de", "fr", "nl", "jp"}) {
        ASSERT_EQ(p.LoadLanguage(lang), 0);
        EXPECT_STRNE(p.Lookup("dialog_cancel"), "dialog_cancel") << lang;
    }
}

// Keys the shipped GUI descriptions and the program's sources name, each with where it was read.
// A key is written in lower case; a title such as "+" or "Corvane" is shown as it is.
std::map<std::string, std::string> NamedKeys() {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(CORVANE_RSRC_DIR).parent_path();
    const std::regex key_shape("[a-z][a-z0-9_.:]*");
    std::map<std::string, std::string> keys;
    auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::regex literal("\"([^\"]*)\""), inner_call("\\w+\\([^()]*\\)");
    // Each pattern's first group holds keys: one key, or the argument list of an alert, whose own
    // calls (a record read, a formatted text) are left out.
    auto scan = [&](const fs::path& file, const std::vector<std::regex>& patterns) {
        const std::string text = read(file);
        for (const std::regex& pattern : patterns)
            for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m) {
                std::string group = (*m)[1].str();
                for (std::string fewer; (fewer = std::regex_replace(group, inner_call, "")) != group;) group = fewer;
                for (std::sregex_iterator k(group.begin(), group.end(), literal); k != end; ++k) {
                    const std::string key = (*k)[1].str();
                    if (std::regex_match(key, key_shape)) keys.emplace(key, file.filename().string());
                }
            }
    };
    // The GUI descriptions: every title of a window, view, menu or column.
    const std::vector<std::regex> descriptions{std::regex("\\btitle=(\"[^\"]*\")")};
    for (const auto& entry : fs::directory_iterator(root / "rsrc"))
        if (entry.path().extension() == ".xml" && entry.path().filename().string().rfind("patois", 0) != 0)
            scan(entry.path(), descriptions);
    // The sources: the keys handed to the localisation calls, the alerts' texts and button titles,
    // and the tables from error codes to keys.
    const std::string s = "(\"[^\"]*\")";
    const std::vector<std::regex> sources{
        std::regex("kaFormatLocalized\\(\\s*[^,()]+,\\s*" + s),
        std::regex("\\bkaLocalized\\(\\s*" + s),
        std::regex("\\bLookup\\(\\s*" + s),
        std::regex("\\b(?:AppAlert|ShowAlert|show_alert)\\(([^;{]*)\\);"),
        std::regex("\\buDialogOptions\\s+\\w+\\s*[({]([^;{]*)[)}];"),
        std::regex("\\.(?:ok_title|cancel_title|other_title|checkbox_title|message2?)\\s*=\\s*" + s),
        std::regex("\\{\\s*-\\d+\\s*,\\s*" + s + "\\s*\\}"),
    };
    for (const char* folder : {"app", "hobb", "gui/src", "plugins"})
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() != ".cpp" || path.find("/tests/") != std::string::npos) continue;
            scan(entry.path(), sources);
        }
    return keys;
}

TEST_F(uPatoisTest, EveryKeyTheDescriptionsAndSourcesNameHasAnEnglishText) {
    uPatois p;
    p.Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(p.LoadLanguage("en"), 0);
    const auto keys = NamedKeys();
    // The scan finds the alerts' keys and the output errors' table, not only the titles.
    for (const char* known : {"dialog_ok", "startup_fail", "dialog_dontsave", "output_connection_refused",
                              "wmv_server_not_found"})
        EXPECT_EQ(keys.count(known), 1u) << known;
    for (const auto& [key, where] : keys) {
        const char* text = p.Lookup(key.c_str());
        EXPECT_STRNE(text, key.c_str()) << key << " in " << where;
        // A label, button, menu or window title begins with a capital, as every other one does.
        const bool title = where.size() > 4 && where.compare(where.size() - 4, 4, ".xml") == 0;
        if (title) {
            EXPECT_FALSE(*text >= 'a' && *text <= 'z') << key << " in " << where << ": " << text;
        }
    }
}

}  // namespace
