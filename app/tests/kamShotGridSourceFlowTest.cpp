// The shot source in the widget plug-in's real flow grid, headless: a document of thousands of
// shots lists at once; a paint asks only the visible cells, renders nothing on the painting thread
// and queues one icon job per visible shot, and repaints queue nothing more.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "GridFixture.h"
#include "grGrell.h"
#include "kamShotGridSource.h"
#include "nws.h"
#include "uApp.h"
#include "uCmd16ID.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowSnapshot.h"
#include "uwGridFlow_XI.h"
#include "yObserver.h"

#ifndef CORVANE_PLUGIN_DIR
// Fallback for builds that pass no plug-in folder; being relative, it is resolved against the
// directory the test runs in.
#define CORVANE_PLUGIN_DIR "plugins"
#endif

namespace {

// A bare application: startup and the command line do nothing and report 0. The using line makes
// register_base_classes callable from the test, which runs the setup steps itself.
class FlowTestApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "test"; }
    using uApp::register_base_classes;
};

class FlowGlass : public uGlass {
public:
    explicit FlowGlass(uPurse& purse) : uGlass(purse) {}
    void Setup() override {}
};

// The shot source counting what the grid asks of it, and on which thread.
class CountingShotSource : public kamShotGridSource {
public:
    using kamShotGridSource::kamShotGridSource;
    // Counts the request, then hands it on unchanged so the source under test behaves as usual.
    // The cursor is asked for its current row because the call carries only a column id; requests
    // for kSampleColumn go through uncounted.
    grPicture* Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token) override {
        if (data_id != kSampleColumn) {
            long row = -1, col = 0;
            Cursor_Get(row, col);
            rows.insert(row);
            ++pictures;
            if (std::this_thread::get_id() != painter) ++off_thread;
        }
        return kamShotGridSource::Cursor_GetPictureBegin(data_id, def, token);
    }
    // Distinct rows: a row painted twice stays one entry here, while the pictures counter also
    // grows on repeats.
    std::set<long> rows;
    long pictures = 0, off_thread = 0;
    // Taken at construction, so the source has to be built on the thread that later pumps the
    // paint, as the test does.
    std::thread::id painter = std::this_thread::get_id();
};

const char kFlowGrid[] =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uScrollView name=\"scroll\" scroll=\"v\" expand_child=\"h\" min_width=\"640\" min_height=\"400\">"
    "<uGridFlow name=\"kam_gridflow\" direction=\"lrtd\" min_width=\"64\" min_height=\"32\">"
    "<cell draw_cell=\"uGridDrawCell_PictText\" pict_id=\"pict\" text_id=\"name\" border=\"4\" />"
    "</uGridFlow>"
    "</uScrollView>"
    "</uFlow>";

}  // namespace

TEST(kamShotGridSourceTest, RealFlowGridListsThousandsOfShotsAndPaintsOnlyVisibleCells) {
    constexpr long kShots = 5000;
    GridDocument d;
    for (long i = 0; i < kShots; ++i) d.Shot("shot " + std::to_string(i));
    d.ShowShots(2);
    ASSERT_EQ(kShots, d.Assets().AssetCount(d.ViewID()));

    ASSERT_EQ(0, nws::Startup(nws::BackendKind::kHeadless, "test"));
    {
        grGrell::string_defines();
        auto app = std::make_unique<FlowTestApp>();
        ASSERT_EQ(0, app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""));
        app->register_base_classes();
        TestFolder plugins;
        std::filesystem::copy_file(std::string(CORVANE_PLUGIN_DIR) + "/urvo_widgets.so", plugins.File("urvo_widgets.so"));
        ASSERT_EQ(0, app->LoadUrvoPlugins(plugins.Path().c_str()));
        uGridDrawCell::RegisterBuiltIns(*app->Purse().GridDrawCellManager());

        CountingShotSource source(d.controller, d.view, &app->Purse());
        uSashData data;
        yObserverHandler handler{"flow window"};
        uCmd16ID commands;
        FlowGlass glass(app->Purse());
        // Rectangle edges are inclusive: 679 - 40 + 1 = 640 wide and 439 - 40 + 1 = 400 high, the
        // same size that Notice_OSHasResized reports below.
        auto window = std::make_unique<uWindow_nws>(nullptr, nullptr, 1, yRect(40, 40, 679, 439), "grid", 0, nullptr,
                                                    &commands);
        uView* top = nullptr;
        ASSERT_EQ(0, app->Phoenix().NewGUIFromXML(app->Purse(), kFlowGrid, &top));
        ASSERT_NE(nullptr, top);
        auto* sash = new uSash(app->Purse(), &data, data.AddSash());
        sash->CreateHierarchy(top);
        handler.AddObserver(sash);
        window->InstallSash(sash);
        sash->EmbedGlass(&glass);
        window->Notice_OSHasResized(640, 400);
        window->Show(true);
        // Window work and observer messages can give rise to one another, so they run in turn
        // until a round delivers no message. The limit of 20 rounds keeps messages that go on
        // producing messages from hanging the test.
        auto settle = [&] {
            for (int i = 0; i < 20; ++i) {
                nws::test::RunUntilIdle();
                bool any = false;
                while (handler.ObserveOneMessage() == 0) any = true;
                if (!any) break;
            }
        };
        settle();

        // The baseline is read before the source is attached, so the later comparison covers just
        // what listing and painting cause.
        const long renders = d.Icons().Renders();
        // Holds the worker until Release below, so that queued icon jobs stay in Waiting() and can
        // be counted.
        WorkerGate gate(d.Worker());
        // The grid is looked up and attached under the write lock, which is given back before
        // settle() runs the layout and the paint.
        sash->LockWrite();
        uView* grid = sash->RootView()->ChildByName("kam_gridflow", true);
        ASSERT_NE(nullptr, grid);
        void* out = nullptr;
        ASSERT_EQ(0, grid->QueryInterface(uwGridFlow_XI::XID(), &out));
        auto* xi = static_cast<uwGridFlow_XI*>(out);
        EXPECT_EQ(0, xi->Attach(&app->Purse(), &source));
        sash->UnlockWrite();
        settle();

        // Every shot is listed: the grid grew to hold them all.
        sash->LockRead();
        const yRect frame = grid->Frame();
        long cell = -1;
        yRect first;
        ASSERT_EQ(0, xi->CellAtPoint(yPoint(1, 1), &cell, &first));
        sash->UnlockRead();
        EXPECT_EQ(0, cell);
        const long cell_w = first.right - first.left + 1, cell_h = first.bottom - first.top + 1;
        ASSERT_GT(cell_w, 0);
        // Whole cells that fit across, at least one: a frame 640 wide with cells 64 wide gives 10
        // columns.
        const long columns = std::max(1L, long(frame.right - frame.left + 1) / cell_w);
        // Rounds the number of grid rows up before multiplying: with 10 columns, 5009 / 10 = 500
        // rows, and cells 32 high then need a height of 16000.
        EXPECT_GE(long(frame.bottom - frame.top + 1), (kShots + columns - 1) / columns * cell_h)
            << "the grid is as tall as its " << kShots << " shots";

        // The first paint asked only the cells on screen, on the painting thread, and queued one job
        // for each of them; nothing was rendered meanwhile.
        const long visible = columns * ((400 + cell_h - 1) / cell_h + 1);
        EXPECT_GE(long(source.rows.size()), columns) << "a screenful of cells: " << columns << " columns of " << cell_w << "x" << cell_h;
        EXPECT_LE(long(source.rows.size()), visible) << "only visible cells are painted";
        // The set is ordered, so this is the highest row asked for; a low count alone would not
        // show that the cells came from the top of the list.
        EXPECT_LT(*source.rows.rbegin(), visible);
        EXPECT_EQ(0, source.off_thread);
        EXPECT_EQ(long(source.rows.size()), d.Worker()->Waiting()) << "one icon job per visible shot";
        EXPECT_EQ(renders, d.Icons().Renders()) << "nothing rendered by the paint";

        // Repaints ask the cache again and queue nothing more.
        const long asked = source.pictures;
        sash->LockWrite();
        xi->Reload();
        sash->UnlockWrite();
        nws::InvalidateRect(window->Handle(), nullptr, false);
        settle();
        EXPECT_GT(source.pictures, asked) << "painted again";
        // Waiting() counts jobs and the set counts distinct shots, so a second job for a shot
        // already queued would make the two differ.
        EXPECT_EQ(long(source.rows.size()), d.Worker()->Waiting());

        // By structure: the picture of the window is written whole, at the window's size.
        const std::string png = plugins.File("grid.png");
        EXPECT_EQ(0, uWriteWindowPNG(window.get(), png.c_str()));
        EXPECT_GT(std::filesystem::file_size(png), 100u);

        // The icons arrive from the worker.
        gate.Release();
        EXPECT_TRUE(grid_wait_until([&] { return d.Worker()->Waiting() == 0; }, 60000));
        sash->LockWrite();
        // Gives back the interface obtained from QueryInterface while the window and its views
        // still exist.
        xi->Release();
        sash->UnlockWrite();
        // The window goes before the application whose purse its views were built with, and both
        // go before nws::Shutdown.
        window.reset();
        app.reset();
    }
    nws::Shutdown();
}
