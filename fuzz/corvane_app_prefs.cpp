// The preferences file on any input, as the program meets it at start and at each page it reads:
// loaded through uPrefs, bound by kaPrefsRecord (old key names upgraded), every page and the
// do-not-tell-again boxes read, the recent files changed, saved and loaded again.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFiles.h"
#include "kaKeyNames.h"
#include "kaPrefsRecord.h"
#include "uResources.h"
#include "yRecord.h"

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = FuzzFolder("corvane_app_prefs");
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    kaRegisterKeyNames();
    const std::string data = folder + "/Ostrel Software";
    ::mkdir(data.c_str(), 0700);
    g_file = data + "/" + kaPrefsFileName;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile(g_file, data, size);
    yRecord record;
    if (uPrefs::LoadPrefs(kDomainUser, record, kaPrefsFileName) != 0) return 0;
    {
        kaPrefsRecord prefs(&record);
        prefs.Upgrade();
        yRecord* pages[] = {prefs.GetGeneralPage(), prefs.GetPerformancePage(), prefs.GetUpdatePage(),
                            prefs.GetAdvancedPage(), prefs.GetMRUPage()};
        for (yRecord* page : pages)
            if (!page) std::abort();
        kaPrefsRecord::PerformanceFlags(pages[1], 0);
        prefs.GetDialogCheckbox("tip_autolive");
        prefs.SetDialogCheckbox("tip_autolive", true);
        for (unsigned long i = 0; i < kaPrefsRecord::kMRUMaximum + 2; ++i) kaPrefsRecord::MRUPath(pages[4], i, nullptr);
        kaPrefsRecord::AddMRUFile(pages[4], "/tmp/show.crvd", kaPrefsRecord::kMRUMaximum);
        kaPrefsRecord::RemoveMRUFile(pages[4], "/tmp/show.crvd");
    }
    if (uPrefs::SavePrefs(kDomainUser, record, kaPrefsFileName) != 0) return 0;
    yRecord again;
    if (uPrefs::LoadPrefs(kDomainUser, again, kaPrefsFileName) != 0) std::abort();   // what we wrote reads back
    kaPrefsRecord bound(&again);
    return 0;
}
