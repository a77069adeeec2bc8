/*
 * Exercises kaAssetManager through its public calls, from criteria matching and views to unique
 * names, media files, renderers, capture devices and threads. Tests that need a document build
 * their own AssetDocument and take the manager from its assets member; the criteria test works on
 * bare records and one file test wires up its own factory. Assets go in as yRecord descriptions or
 * media files, and the checks then read them back by id, view position or name. By convention a
 * call returns 0 on success and an id of 0 means no asset. The machine id and the wall clock are
 * static settings shared by the whole process, so tests that set them put them back at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AssetFixture.h"
#include "kaAssetManager.h"
#include "neRenderer.h"
#include "neRendererList.h"

namespace {
// Builds a minimal asset record and inserts it under the asset root, returning the new id. The id
// starts at 0 and the check is an EXPECT, because gtest's ASSERT macros return void and can't be
// used in a function that returns a value; a failed add is reported with its name and the caller
// carries on with whatever id was left.
long add(kaAssetManager& m, const char* name, const char* type, int32_t medt, const char* unique = nullptr) {
    // The single-quoted keys here and below are multi-character constants, that is integers, not
    // strings, so 'name' and "name" can't be swapped.
    yRecord d("asset");
    d.SetCString('name', name);
    d.SetCString('type', type);
    d.SetInt32('medt', medt);
    // Without a unique name the 'runi' key is left out altogether rather than set to an empty
    // text.
    if (unique) d.SetCString('runi', unique);
    long id = 0;
    EXPECT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), true)) << name;
    return id;
}
}  // namespace

// Runs a table of criteria against one fixed asset. MatchesCriteria is static, so no document or
// manager is needed. Each row fills only the parts it is about: an operator, texts, ints or child
// criteria.
TEST(kaAssetManagerTest, CriteriaMatchByOperatorTypeAndText) {
    yRecord asset;
    asset.SetCString('name', "Studio Camera");
    asset.SetInt32('medt', 2);
    asset.SetCString('type', "capture");
    // One row of the table. Children are lists of int criteria, one list per child record, so the
    // and/or rows can make one child match and another fail: with medt 2 in the asset, {medt 3} or
    // {medt 2} matches, while the same pair under "and" does not.
    struct Case {
        const char* what;
        const char* op;     // null: no operator; "#n": integer operator n
        std::vector<std::pair<uint32_t, std::string>> texts;
        std::vector<std::pair<uint32_t, int32_t>> ints;
        std::vector<std::vector<std::pair<uint32_t, int32_t>>> children;
        bool match;
    } cases[] = {
        {"text contained, other case", nullptr, {{'name', "CAMERA"}}, {}, {}, true},
        {"text not contained", nullptr, {{'name', "screen"}}, {}, {}, false},
        {"empty text matches", nullptr, {{'name', ""}}, {}, {}, true},
        {"empty text matches a missing key", nullptr, {{'url.', ""}}, {}, {}, true},
        {"text against a missing key fails", nullptr, {{'url.', "x"}}, {}, {}, false},
        {"int equal", nullptr, {}, {{'medt', 2}}, {}, true},
        {"int different", nullptr, {}, {{'medt', 3}}, {}, false},
        {"int against missing key counts 0", nullptr, {}, {{'hsid', 0}}, {}, true},
        {"not: equal int fails", "not", {}, {{'medt', 2}}, {}, false},
        {"not: different int matches", "N", {}, {{'medt', 4}}, {}, true},
        {"not: text still must match", "not", {{'name', "camera"}}, {}, {}, true},
        {"and of children: one fails", "and", {}, {}, {{{'medt', 2}}, {{'medt', 3}}}, false},
        {"and of children: both match", "A", {}, {}, {{{'medt', 2}}, {{'hsid', 0}}}, true},
        {"or of children: either", "or", {}, {}, {{{'medt', 3}}, {{'medt', 2}}}, true},
        {"or of children: none", "Or", {}, {}, {{{'medt', 3}}, {{'medt', 4}}}, false},
        {"integer operator 1 is or", "#1", {}, {}, {{{'medt', 3}}, {{'medt', 2}}}, true},
        {"unknown letter is and", "x", {}, {}, {{{'medt', 3}}, {{'medt', 2}}}, false},
        {"int criterion written as text compares as text", nullptr, {{'medt', "2"}}, {}, {}, true},
    };
    for (const Case& c : cases) {
        yRecord crit;
        // Only one digit after '#' is read: "#1" stores the integer 1. The same key can therefore
        // hold an integer or a text, and both forms are covered. With a null operator the key
        // stays absent, which is a case of its own.
        if (c.op && c.op[0] == '#') crit.SetInt32('hfop', c.op[1] - '0');
        else if (c.op) crit.SetCString('hfop', c.op);
        for (auto& t : c.texts) crit.SetCString(t.first, t.second.c_str());
        for (auto& i : c.ints) crit.SetInt32(i.first, i.second);
        for (auto& ch : c.children) {
            // Each child needs a record of its own, since its ints must stay apart from its
            // siblings' and from those of crit.
            auto* r = new yRecord();
            for (auto& i : ch) r->SetInt32(i.first, i.second);
            crit.AddChild(r);
        }
        EXPECT_EQ(c.match, kaAssetManager::MatchesCriteria(asset, crit)) << c.what;
    }
}

// A manual order key: present values ascending, equal values by id, assets without the key last
// (by id).
TEST(kaAssetManagerTest, SortViewByAnOrderKeyPutsAssetsWithoutItLast) {
    // The names are deliberately out of step with the keys, so sorting by name would give a
    // different list. The expected order is f (0), c (1), d and a (both 3, d made first), then e
    // and b, which have no key.
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    const struct {
        const char* name;
        int32_t order;   // -1: no key
    } assets[] = {{"e", -1}, {"d", 3}, {"c", 1}, {"b", -1}, {"a", 3}, {"f", 0}};
    std::vector<long> ids;
    for (const auto& a : assets) {
        ids.push_back(add(m, a.name, "x", 6));
        // A negative order means the variable is never set, not that -1 is stored; a stored -1
        // would be a present value and sort first instead of last.
        if (a.order >= 0) {
            yRecord v;
            v.SetInt32('ksNm', a.order);
            ASSERT_EQ(0, m.SetAssetVariables(ids.back(), v));
        }
    }
    long view = 0;
    ASSERT_EQ(0, m.CreateView(&view));
    yRecord crit;
    crit.SetInt32('medt', 6);
    ASSERT_EQ(0, m.SetViewCriteria(view, crit));
    m.SortView(view, 'ksNm');
    // Only ids made by this test are kept, so other assets of medt 6 that the document may hold
    // don't disturb the comparison. Their relative order in the view is preserved.
    std::vector<long> order;
    for (long i = 0; i < m.AssetCount(view); ++i)
        if (std::find(ids.begin(), ids.end(), m.AssetIDAtIndex(view, i)) != ids.end()) order.push_back(m.AssetIDAtIndex(view, i));
    EXPECT_EQ((std::vector<long>{ids[5], ids[2], ids[1], ids[4], ids[0], ids[3]}), order);
}

// Criteria given with an order key list the view as SortView leaves it: 32-bit keys over their
// whole range, ties by id, other integer types beside them, assets without the key last; without
// a key the view keeps the table's order.
TEST(kaAssetManagerTest, SetViewCriteriaWithAnOrderKeyListsAsSortViewDoes) {
    // Lists the same assets through three views: criteria and key given together, criteria first
    // and SortView afterwards, and criteria with key 0. The first two must agree with the expected
    // order and the third with the order of creation.
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    // kNone leaves the key unset; its value in the table is ignored. kInt16 stores the same key
    // under a narrower integer type, to check that mixed types are ordered by value.
    enum Kind { kNone, kInt32, kInt16 };
    struct Key {
        Kind kind;
        int32_t value;
    };
    const struct {
        int32_t medt;
        std::vector<Key> keys;         // one asset each, made in this order
        std::vector<size_t> expected;  // indices into keys
    } cases[] = {
        {101,
         {{kInt32, INT32_MAX}, {kInt32, INT32_MIN}, {kNone, 0}, {kInt32, -5}, {kInt32, -5}, {kInt32, 0}},
         {1, 3, 4, 5, 0, 2}},
        {102, {{kInt32, 4}, {kInt16, 2}, {kInt32, 3}, {kNone, 0}, {kInt16, 4}, {kInt32, -1}}, {5, 1, 2, 0, 4, 3}},
    };
    // The assets of earlier cases stay in the document, so each case uses a medt of its own to
    // keep them out of its views. In case 102 the keys 4, 2, 3, none, 4, -1 give the indices 5, 1,
    // 2, 0, 4, 3: the 16-bit 2 falls between -1 and 3, and the two 4s tie across types and fall
    // back to the id.
    for (const auto& c : cases) {
        std::vector<long> ids;
        for (const Key& k : c.keys) {
            ids.push_back(add(m, "shot", "x", c.medt));
            yRecord v;
            if (k.kind == kInt32) v.SetInt32('ksNm', k.value);
            if (k.kind == kInt16) v.SetInt16('ksNm', int16_t(k.value));
            if (k.kind != kNone) {
                ASSERT_EQ(0, m.SetAssetVariables(ids.back(), v));
            }
        }
        std::vector<long> expected;
        for (size_t i : c.expected) expected.push_back(ids[i]);
        yRecord crit;
        crit.SetInt32('medt', c.medt);
        // Reads a view from first to last position without filtering, so an extra or missing asset
        // fails the comparison as well as a wrong order.
        auto listed = [&](long view) {
            std::vector<long> out;
            for (long i = 0; i < m.AssetCount(view); ++i) out.push_back(m.AssetIDAtIndex(view, i));
            return out;
        };
        long at_once = 0, sorted_after = 0, unsorted = 0;
        ASSERT_EQ(0, m.CreateView(&at_once));
        ASSERT_EQ(0, m.CreateView(&sorted_after));
        ASSERT_EQ(0, m.CreateView(&unsorted));
        ASSERT_EQ(0, m.SetViewCriteria(at_once, crit, 'ksNm'));
        ASSERT_EQ(0, m.SetViewCriteria(sorted_after, crit));
        m.SortView(sorted_after, 'ksNm');
        ASSERT_EQ(0, m.SetViewCriteria(unsorted, crit, 0));
        EXPECT_EQ(expected, listed(at_once)) << c.medt;
        EXPECT_EQ(expected, listed(sorted_after)) << c.medt;
        EXPECT_EQ(ids, listed(unsorted)) << c.medt;
        // The criteria read back must still be those that were set, even though an order key was
        // passed with them.
        yRecord stored;
        ASSERT_EQ(0, m.GetViewCriteria(at_once, stored));
        EXPECT_EQ(c.medt, stored.AsInt32('medt', 0));
        for (long view : {at_once, sorted_after, unsorted}) m.DestroyView(view);
    }
}

// Follows one view from unfiltered to filtered, sorted, changed and destroyed. The assets are
// added as charlie, alpha, bravo so that neither creation order nor id order is name order.
TEST(kaAssetManagerTest, ViewsCountIndexSortAndRange) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    // View 0 stands for the whole asset list. New assets are appended after the built-in ones, so
    // charlie sits at position base, alpha at base + 1 and bravo at base + 2.
    const long base = m.AssetCount(0);   // the built-in transitions
    const long c = add(m, "charlie", "x", 6);
    const long a = add(m, "alpha", "x", 14);
    const long b = add(m, "bravo", "x", 6);
    long view = 0;
    ASSERT_EQ(0, m.CreateView(&view));
    EXPECT_EQ(base + 3, m.AssetCount(view)) << "unfiltered view counts every asset";
    EXPECT_EQ(base + 1, m.IndexOfAsset(view, a));
    // Positions run from 0 to count - 1. Both ends are probed just outside that range, and the
    // answer is id 0 rather than an error code.
    EXPECT_EQ(0, m.AssetIDAtIndex(view, base + 3)) << "index == count";
    EXPECT_EQ(0, m.AssetIDAtIndex(view, -1));
    m.SortView(view, 'name');   // an unfiltered view is not sorted
    EXPECT_EQ(c, m.AssetIDAtIndex(view, base));

    yRecord crit;
    crit.SetInt32('medt', 6);
    ASSERT_EQ(0, m.SetViewCriteria(view, crit));
    // View 0 is the whole list and refuses criteria; only views made by CreateView take them.
    EXPECT_EQ(-1, m.SetViewCriteria(0, crit));
    // At least two rather than exactly two, since the check leaves room for built-in assets that
    // also have medt 6.
    EXPECT_GE(m.AssetCount(view), 2);
    m.SortView(view, 'name');
    std::vector<long> order;
    for (long i = 0; i < m.AssetCount(view); ++i) order.push_back(m.AssetIDAtIndex(view, i));
    const auto pb = std::find(order.begin(), order.end(), b), pc = std::find(order.begin(), order.end(), c);
    ASSERT_NE(pb, order.end());
    EXPECT_LT(pb, pc) << "bravo sorts before charlie";
    EXPECT_EQ(-1, m.IndexOfAsset(view, a)) << "border is filtered out";
    EXPECT_EQ(0, m.AssetIDAtIndex(view, m.AssetCount(view)));

    // A changed asset is re-filtered; a removed one leaves the view.
    yRecord v;
    v.SetInt32('medt', 6);
    // No criteria are set again here: changing the asset's medt from 14 to 6 must by itself bring
    // it into the existing view, and the removal below must likewise take bravo out.
    m.SetAssetVariables(a, v);
    EXPECT_GE(m.IndexOfAsset(view, a), 0);
    ASSERT_EQ(0, m.RemoveAsset(b));
    EXPECT_EQ(-1, m.IndexOfAsset(view, b));
    // Removing the same id a second time is an error, not a silent success.
    EXPECT_EQ(-1, m.RemoveAsset(b));
    yRecord back;
    EXPECT_EQ(0, m.GetViewCriteria(view, back));
    EXPECT_EQ(6, back.AsInt32('medt'));
    EXPECT_EQ(0, m.DestroyView(view));
    EXPECT_EQ(-1, m.GetViewCriteria(view, back));
}

// In-place reads hand over the table's own record under its read lock, live (a later change is
// seen) and only for assets: views' records, tracks and the roots are refused as GetAsset refuses
// them. The view form reads the asset AssetIDAtIndex names.
TEST(kaAssetManagerTest, InPlaceReadsHoldTheLockAndSeeOnlyAssets) {
    // Compares ReadAsset and ReadAssetAt with the copying GetAsset, for four kinds of asset and
    // for ids that are no assets. The lock under test is the table's own, so its per-thread read
    // depth shows whether a callback runs inside it.
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    yCriticalRW& lock = m.Table().Lock();
    const long alpha = add(m, "alpha", "x", 6, "alpha_1");
    const long border = add(m, "border", "x", 14);
    long movie = 0;
    ASSERT_EQ(0, m.AddMediaFile(doc.Media("m.mov").c_str(), nullptr, nullptr, &movie));
    ASSERT_EQ(0, m.AddPrivatePictures({doc.Media("p.png")}));
    ASSERT_EQ(1u, m.PrivatePictures().size());
    // A picture added as private is reached through PrivatePictures, which gives its id, and is
    // then read like the other assets.
    const long hidden = m.PrivatePictures().front();
    long view = 0;
    ASSERT_EQ(0, m.CreateView(&view));
    yRecord crit;
    crit.SetInt32('medt', 6);
    ASSERT_EQ(0, m.SetViewCriteria(view, crit));

    // One asset inside the view's criteria, one outside them, one with tracks from a media file
    // and one private: reading by id must not depend on any of that.
    for (const long id : {alpha, border, movie, hidden}) {
        yRecord copy;
        ASSERT_EQ(0, m.GetAsset(id, copy)) << id;
        const yRecord* seen = nullptr;
        // Starts at -1 so that a callback that never ran can't be mistaken for one that ran at
        // depth 0, without the lock.
        long depth = -1;
        std::string name;
        // The address is kept only to be compared later and is not followed once the callback has
        // returned, because the lock that protects the record is released by then. What is needed
        // from the record, here its name, is copied out inside the callback.
        EXPECT_EQ(0, m.ReadAsset(id, [&](const yRecord& r) {
            seen = &r;
            depth = lock.ThreadReadDepth();
            name = r.AsCString('name', "");
        })) << id;
        const yRecord* own = nullptr;
        {
            // GetRecord is called on the table directly, so the test takes the read lock itself.
            // The inner scope releases it before the checks and before the depth is tested after
            // the loop.
            yAutoCriticalRead read(&lock);
            own = m.Table().GetRecord(id);
        }
        EXPECT_EQ(own, seen) << id << ": the table's record itself, no copy";
        EXPECT_EQ(1, depth) << id << ": read under the table's read lock";
        EXPECT_EQ(copy.AsCString('name', ""), name) << id;
    }
    EXPECT_EQ(0, lock.ThreadReadDepth()) << "the lock goes with the read";

    // All but the first two are real records in the same table, so finding a record under an id is
    // not enough; it has to be an asset.
    const struct {
        const char* what;
        long id;
    } refused[] = {{"no id", 0},
                   {"unknown id", 987654},
                   {"a view's record", view},
                   {"a track", m.TrackID(movie, 0)},
                   {"the asset root", m.AssetRootID()},
                   {"the table's root", long(m.Table().RootID())}};
    for (const auto& c : refused) {
        // The return code alone would not show that the callback stayed unused, so a flag records
        // whether it was called.
        bool called = false;
        EXPECT_EQ(-1, m.ReadAsset(c.id, [&](const yRecord&) { called = true; })) << c.what;
        EXPECT_FALSE(called) << c.what;
        yRecord copy;
        EXPECT_EQ(-1, m.GetAsset(c.id, copy)) << c.what << ": as GetAsset";
    }

    // The view's rows, then the ends of the view and an unknown view.
    const long rows = m.AssetCount(view);
    ASSERT_GE(rows, 1);
    for (long i = 0; i < rows; ++i) {
        long seen = 0;
        EXPECT_EQ(0, m.ReadAssetAt(view, i, [&](const yRecord& r) { seen = r.RecordID(); }));
        EXPECT_EQ(m.AssetIDAtIndex(view, i), seen) << "row " << i;
    }
    // The three pairs are one past the last row, one before the first, and a valid row number in a
    // view that doesn't exist.
    for (const auto& at : {std::pair<long, long>{view, rows}, {view, -1}, {view + 1000, 0}}) {
        bool called = false;
        EXPECT_EQ(-1, m.ReadAssetAt(at.first, at.second, [&](const yRecord&) { called = true; })) << at.second;
        EXPECT_FALSE(called);
    }

    yRecord v;
    v.SetCString('name', "renamed");
    ASSERT_EQ(0, m.SetAssetVariables(alpha, v));
    std::string name;
    // The position is looked up after the rename instead of being reused from before, since a
    // change to an asset can alter what a view lists.
    m.ReadAssetAt(view, m.IndexOfAsset(view, alpha), [&](const yRecord& r) { name = r.AsCString('name', ""); });
    EXPECT_EQ("renamed", name) << "reads see the table as it is now";
}

// The unique-name index against a model through adds (public and private), removals, renames
// onto free and held names, and duplicates: every lookup answers the lowest id holding the name.
TEST(kaAssetManagerTest, UniqueNameLookupsFollowEveryChangeOfTheAssets) {
    // Runs a fixed pseudo-random series of changes and keeps a plain list of what every name
    // should resolve to. After each step all five names are looked up through every route, so a
    // stale index entry shows at the step that caused it.
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    struct Held {
        long id;
        std::string name;
        bool hidden;   // private
    };
    std::vector<Held> model;
    const char* const kNames[] = {"n0", "n1", "n2", "n3", "a-longer-unique-name-than-fits-inline"};
    const size_t kCount = sizeof kNames / sizeof kNames[0];
    // Finds the expected answer by scanning the whole model; 0 means that nobody holds the name.
    // Shown and private assets are searched apart, as they are two separate name spaces: with
    // shown ids 12 and 15 and private id 9 on one name, the answers are 12 and 9.
    auto lowest = [&](const std::string& name, bool hidden) {
        long best = 0;
        for (const Held& h : model)
            if (h.name == name && h.hidden == hidden && (!best || h.id < best)) best = h.id;
        return best;
    };
    // The ASSERTs leave only this lambda, not the test, which is why the loop below asks
    // HasFatalFailure after each call.
    auto check = [&](long step) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (const char* name : kNames) {
            const long shown = lowest(name, false), hidden = lowest(name, true);
            ASSERT_EQ(shown, m.FindAssetByUniqueName(name)) << name;
            ASSERT_EQ(hidden, m.AssetIDByUniqueName(name)) << name;
            long read = 0;
            // With private assets allowed, the read fails only if neither kind holds the name;
            // when both do, the shown one wins even if its id is higher. The second read, with
            // false, must ignore the private one and leave read at 0.
            const long err = m.ReadAssetByUniqueName(name, true, [&](const yRecord& r) { read = r.RecordID(); });
            ASSERT_EQ(shown || hidden ? 0 : -1, err) << name;
            ASSERT_EQ(shown ? shown : hidden, read) << name << ": the shown asset first, then the private one";
            read = 0;
            m.ReadAssetByUniqueName(name, false, [&](const yRecord& r) { read = r.RecordID(); });
            ASSERT_EQ(shown, read) << name;
            // Starts at -1 so that a failed call must write 0 to pass. Only shown assets can be
            // given a shot id by name, so a name held only by a private asset fails here.
            long shot_of = -1;
            ASSERT_EQ(shown ? 0 : -1, m.SetShotIDByUniqueName(name, 7, &shot_of)) << name;
            ASSERT_EQ(shown, shot_of) << name;
        }
    };

    uint32_t seed = 4242;
    // A small linear congruential generator with a fixed seed, so that a failure repeats at the
    // same step. It uses the high 16 bits because the low bits of such a generator repeat in short
    // cycles. The bound must not be 0.
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (long step = 0; step < 600; ++step) {
        const std::string name = kNames[next(kCount)];
        // Values 0 and 1 add a shown asset, 2 a private one, 3 removes and 4 and 5 rename. Adds
        // outnumber removals about three to one, so with only five names most soon have several
        // holders, and removing or renaming the lowest must bring up the next.
        switch (next(6)) {
            case 0:
            case 1: {   // a shown asset
                model.push_back({add(m, "shot", "shot", kkaShot, name.c_str()), name, false});
                break;
            }
            case 2: {   // a private one
                // InsertAsset without a parent makes the asset private, in contrast to add, which
                // places it under the asset root.
                yRecord d("asset");
                d.SetCString('runi', name.c_str());
                d.SetInt32('medt', kkaShot);
                long id = 0;
                ASSERT_EQ(0, m.InsertAsset(d, &id));
                model.push_back({id, name, true});
                break;
            }
            case 3: {   // removed
                // Also keeps next from being called with a bound of 0, which would divide by zero.
                if (model.empty()) break;
                const size_t i = next(uint32_t(model.size()));
                ASSERT_EQ(0, m.RemoveAsset(model[i].id));
                model.erase(model.begin() + long(i));
                break;
            }
            default: {   // renamed, often onto a name others hold
                if (model.empty()) break;
                // A rename changes the name only; the asset stays shown or private as it was made,
                // so hidden is left alone.
                Held& h = model[next(uint32_t(model.size()))];
                yRecord v;
                v.SetCString('runi', name.c_str());
                ASSERT_EQ(0, m.SetAssetVariables(h.id, v));
                h.name = name;
                break;
            }
        }
        check(step);
        if (HasFatalFailure()) return;
    }
}

TEST(kaAssetManagerTest, MediaFilesAreIndexedByUniqueNameAndURL) {
    AssetDocument doc;
    // Set before the file is added, since the generated unique name starts with the machine id and
    // the check below looks for that prefix.
    kaAssetManager::SetMachineID("m1-");
    kaAssetManager& m = *doc.assets;
    const std::string png = doc.Media("a.png");
    long id = 0, again = 0;
    ASSERT_EQ(0, m.AddMediaFile(png.c_str(), nullptr, nullptr, &id));
    yRecord a;
    ASSERT_EQ(0, m.GetAsset(id, a));
    const std::string unique = a.AsCString('runi', "");
    EXPECT_EQ(0u, unique.find("m1-"));
    // The last six characters are compared because "_a.png" is six long; what lies between prefix
    // and file name is generated and not checked.
    EXPECT_EQ("_a.png", unique.substr(unique.size() - 6));
    EXPECT_STREQ("a.png", a.AsCString('name'));
    EXPECT_EQ(1, a.AsInt32('medt'));
    EXPECT_EQ(1, a.AsInt32('mvit')) << "a still picture";
    EXPECT_EQ(id, m.FindAssetByUniqueName(unique.c_str()));
    EXPECT_EQ(0, m.AssetIDByUniqueName(unique.c_str())) << "not a private asset";
    EXPECT_EQ(id, m.FindAssetByName("a.png"));
    EXPECT_EQ(0, m.FindAssetByUniqueName(nullptr));
    // A different name is passed on purpose: the file alone decides that the asset exists already,
    // and its id is returned instead of a new one.
    ASSERT_EQ(0, m.AddMediaFile(png.c_str(), "other", nullptr, &again));
    EXPECT_EQ(id, again) << "the same file is the same asset";
    // Renaming the unique name moves the index entry.
    yRecord v;
    v.SetCString('runi', "renamed");
    m.SetAssetVariables(id, v);
    EXPECT_EQ(0, m.FindAssetByUniqueName(unique.c_str()));
    EXPECT_EQ(id, m.FindAssetByUniqueName("renamed"));
    // The machine id is static, so it is cleared for the tests that run after this one in the same
    // process.
    kaAssetManager::SetMachineID("");
}

// The number of tracks is the sum of the three counts: the movie has one video and one audio track
// and so two in all, while the sound and the picture have one each. Track 0 exists in every case
// and must give a media record.
TEST(kaAssetManagerTest, TrackCountsComeFromTheFactory) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    struct Case {
        const char* file;
        int32_t video, audio, stills;
        long tracks;
    } cases[] = {{"s.wav", 0, 1, 0, 1}, {"m.mov", 1, 1, 0, 2}, {"p.png", 0, 0, 1, 1}};
    for (const Case& c : cases) {
        long id = 0;
        ASSERT_EQ(0, m.AddMediaFile(doc.Media(c.file).c_str(), nullptr, nullptr, &id)) << c.file;
        yRecord a;
        m.GetAsset(id, a);
        EXPECT_EQ(c.video, a.AsInt32('mvid')) << c.file;
        EXPECT_EQ(c.audio, a.AsInt32('maut')) << c.file;
        EXPECT_EQ(c.stills, a.AsInt32('mvit')) << c.file;
        EXPECT_EQ(c.tracks, m.TrackCount(id)) << c.file;
        foMediaRecord f;
        EXPECT_EQ(0, m.TrackMediaRecord(m.TrackID(id, 0), f));
    }
}

TEST(kaAssetManagerTest, DocumentURLsOpenOnlyRegularLocalFiles) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    // The pipe and the directory carry a movie's file name, so the extension can't be the reason
    // they are refused. Opening a pipe for reading normally blocks until something writes to it,
    // so it must be recognised without being opened.
    const std::string fifo = doc.folder.File("pipe.mov");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string dir = doc.folder.File("dir.mov");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string urls[] = {fifo, dir, "/dev/zero", "http://127.0.0.1/x.mov", "file:///etc/passwd",
                                doc.folder.File("absent.mov")};
    // The count is taken before the loop and compared after it, because refusing a path is not
    // enough: no mold may even have been asked to make a renderer for it.
    const long before = doc.mold->creations;
    for (const std::string& u : urls) {
        // From the user (no keep): refused, nothing added.
        long none = 0;
        EXPECT_NE(0, m.AddMediaFile(u.c_str(), nullptr, nullptr, &none)) << u;
        EXPECT_EQ(0, none);
        yRecord d("asset");
        d.SetCString('type', "file");
        d.SetCString('url.', u.c_str());
        // Each path gets a unique name of its own, so that every record becomes a separate asset.
        d.SetCString('runi', ("doc_" + u).c_str());
        long id = 0;
        // From a document (keep): unlinked, path kept, a placeholder track.
        ASSERT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), true)) << u;
        // Starts as true, so the check passes only if IsAssetLinked really writes false.
        bool linked = true;
        m.IsAssetLinked(id, &linked);
        EXPECT_FALSE(linked) << u;
        yRecord a;
        m.GetAsset(id, a);
        EXPECT_EQ(u, a.AsCString('url.', "")) << u;
        EXPECT_EQ(1, m.TrackCount(id)) << u;
    }
    EXPECT_EQ(before, doc.mold->creations) << "no mold was asked to open them";
}

// The movie has a video and an audio renderer. Track 0 is borrowed across the removal, so it must
// outlive its asset while the other is destroyed at once: the count falls by one on removal and by
// the second on return.
TEST(kaAssetManagerTest, RemovingAnAssetDestroysItsRenderersAfterTheLastBorrow) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    long id = 0;
    ASSERT_EQ(0, m.AddMediaFile(doc.Media("m.mov").c_str(), nullptr, nullptr, &id));
    const int32_t track = m.TrackID(id, 0);
    // Counts are compared with this starting value instead of with fixed numbers, as renderers
    // that exist for other reasons are included in it.
    const long alive = test_counts().alive;
    neRenderer* r = nullptr;
    ASSERT_TRUE(m.Renderers().BorrowRenderer(track, &r));
    ASSERT_EQ(0, m.RemoveAsset(id));
    EXPECT_EQ(alive - 1, test_counts().alive) << "the audio track went at once";
    // Calls into the renderer after its asset is gone, which is valid only until ReturnRenderer
    // below; r must not be used after that.
    EXPECT_EQ(1000, r->Timescale()) << "the borrowed one is still usable";
    m.Renderers().ReturnRenderer(track);
    EXPECT_EQ(alive - 2, test_counts().alive);
    EXPECT_EQ(0, m.Renderers().Count());
}

// Plugs devices in and out of the test mold and checks that assets are found again by the device's
// unique name. AddFactoryAssets returns how many it added, so a second call with the same devices
// returns 0.
TEST(kaAssetManagerTest, CaptureDeviceKeepsItsIdWhenReplugged) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    doc.mold->AddDevice("cam-1", "Camera", "both");
    doc.mold->AddDevice("mic-1", "Microphone", "audio");
    yRecord errors;
    EXPECT_EQ(2, m.AddFactoryAssets(errors));
    EXPECT_EQ(0u, errors.ChildCount());
    EXPECT_EQ(0, m.AddFactoryAssets(errors)) << "already there";
    const long cam = m.FindAssetByUniqueName("cam-1");
    const long mic = m.FindAssetByUniqueName("mic-1");
    long type = 0;
    m.AssetMediaType(cam, &type);
    // The media type follows what the device delivers: 4 for one with picture and sound, 3 for one
    // with sound only.
    EXPECT_EQ(4, type);
    m.AssetMediaType(mic, &type);
    EXPECT_EQ(3, type);

    doc.mold->Plug("cam-1", false);
    std::vector<int32_t> relinked, unlinked;
    ASSERT_EQ(0, m.RefreshCaptureAssets(relinked, unlinked));
    // Only the camera is reported; the microphone stayed plugged in and must appear in neither
    // list.
    EXPECT_EQ(std::vector<int32_t>{int32_t(cam)}, unlinked);
    EXPECT_TRUE(relinked.empty());
    bool linked = true;
    m.IsAssetLinked(cam, &linked);
    EXPECT_FALSE(linked);

    doc.mold->Plug("cam-1", true);
    doc.mold->AddDevice("cam-2", "Second camera", "video");
    // Both lists are emptied so that the checks below see only what the second refresh reports.
    relinked.clear();
    unlinked.clear();
    ASSERT_EQ(0, m.RefreshCaptureAssets(relinked, unlinked));
    // A returning device and a brand-new one both count as relinked. The old one comes first and
    // keeps its id, so whatever refers to that id still finds the camera.
    EXPECT_EQ(2u, relinked.size());
    EXPECT_EQ(cam, relinked[0]) << "same asset id";
    EXPECT_EQ(m.FindAssetByUniqueName("cam-2"), relinked[1]);
    EXPECT_TRUE(unlinked.empty());
    m.IsAssetLinked(cam, &linked);
    EXPECT_TRUE(linked);
    EXPECT_EQ(2, m.TrackCount(cam));
    // One refresh of the mold for each RefreshCaptureAssets call; the two AddFactoryAssets calls
    // add none.
    EXPECT_EQ(2, doc.mold->refreshes);
}

// The number of tracks is given by the caller, so TrackCount can answer 2 while no renderer
// exists. The first playback request makes the renderers for both tracks, and later requests must
// use those.
TEST(kaAssetManagerTest, LazyTracksAreMadeOnFirstUse) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    long id = 0;
    ASSERT_EQ(0, m.AddFileAsset("lazy_movie", doc.Media("l.mov").c_str(), 2, &id));
    EXPECT_EQ(id, m.AssetIDByUniqueName("lazy_movie"));
    EXPECT_EQ(0, m.FindAssetByUniqueName("lazy_movie")) << "private";
    EXPECT_EQ(2, m.TrackCount(id));
    EXPECT_EQ(0, m.Renderers().Count());
    neRenderer* r = nullptr;
    ASSERT_EQ(0, m.PlaybackRenderer(id, &r, 1, false));
    foMediaRecord f;
    r->GetFormat(f);
    EXPECT_EQ(kfoAudio, f.Type()) << "track 1 of the movie";
    // Gives up only what PlaybackRenderer handed out. The two track renderers stay with the
    // manager, as the count on the next line shows.
    r->Destroy();
    EXPECT_EQ(2, m.Renderers().Count());
    const long made = doc.mold->creations;
    ASSERT_EQ(0, m.PlaybackRenderer(id, &r, 0, false));
    r->Destroy();
    EXPECT_EQ(made, doc.mold->creations) << "made once";
    // The built-in cut has no tracks waiting to be made, so asking for them is an error.
    EXPECT_EQ(-1, m.MakeLazyRenderers(m.FindAssetByUniqueName("-- CUT --")));
}

// The last argument of PlaybackRenderer decides what happens to an unlinked track: true gives the
// missing-media picture, false gives an error. The file gone.mov is never created, so its asset is
// kept from the record but stays unlinked.
TEST(kaAssetManagerTest, UnlinkedVideoPlaysTheMissingMediaPicture) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    long missing = 0;
    ASSERT_EQ(0, m.AddMissingMediaAsset(doc.Media("missing.png").c_str(), 0, &missing));
    EXPECT_EQ(missing, m.MissingMediaAsset());
    EXPECT_EQ(missing, m.AssetIDByUniqueName("missing.png"));
    yRecord d("asset");
    d.SetCString('type', "file");
    d.SetCString('url.', doc.folder.File("gone.mov").c_str());
    long id = 0;
    ASSERT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), true));
    neRenderer* r = nullptr;
    ASSERT_EQ(0, m.PlaybackRenderer(id, &r, 0, true));
    EXPECT_TRUE(m.IsMissingMediaRenderer(r));
    foMediaRecord f;
    r->GetFormat(f);
    // The width comes from the substitute picture, since there is no movie file to read one from.
    EXPECT_EQ(32, f.Width());
    r->Destroy();
    EXPECT_EQ(-1, m.PlaybackRenderer(id, &r, 0, false)) << "without substitute an unlinked track has none";
}

// Listing every asset and finding shots walk the asset list once; reaching the assets by position
// walked it from one end each time, so listing a document's shots grew with the cube of its size.
TEST(kaAssetManagerTest, WholeListLookupsVisitEachAssetOnce) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    constexpr int kShots = 2000;
    std::vector<int32_t> shots;
    for (int i = 0; i < kShots; ++i) {
        const std::string unique = "shot_" + std::to_string(i);
        shots.push_back(int32_t(add(m, unique.c_str(), "shot", 9, unique.c_str())));
        // The shot ids start far above the loop index, so a lookup that confused a shot id with a
        // position would not find the right asset.
        ASSERT_EQ(0, m.SetShotIDByUniqueName(unique.c_str(), 100000 + i));
    }
    // The step counter belongs to the class, not to this document, so only the difference from
    // here on is measured; the steps spent on adding the shots are left out.
    const uint64_t start = yRecord::ChildSteps();
    std::vector<int32_t> ids;
    ASSERT_EQ(0, m.AssetIDs(0, ids));
    ASSERT_EQ(size_t(m.AssetCount(0)), ids.size());
    // The built-in assets come first in the list, so the shots are compared with its last 2000
    // entries.
    EXPECT_TRUE(std::equal(shots.begin(), shots.end(), ids.end() - kShots)) << "in the list's order";
    for (int i = 0; i < kShots; i += 7) {
        long found = 0;
        ASSERT_EQ(0, m.AssetIDForShot(100000 + i, &found));
        EXPECT_EQ(shots[size_t(i)], found);
    }
    // One full listing and 286 shot lookups (every seventh of 2000) must together follow fewer
    // than 2000 links by position. Lookups that reached assets by index would pass that limit
    // quickly.
    EXPECT_LT(yRecord::ChildSteps() - start, uint64_t(kShots)) << "links followed by position";
    EXPECT_EQ(ids[5], m.AssetIDAtIndex(0, 5));

    long view = 0;
    ASSERT_EQ(0, m.CreateView(&view));
    yRecord criteria;
    // A text criterion matches when it is contained, so "shot_199" selects shot 199 and also 1990
    // to 1999, eleven in all, in list order.
    criteria.SetCString('runi', "shot_199");
    ASSERT_EQ(0, m.SetViewCriteria(view, criteria));
    ASSERT_EQ(0, m.AssetIDs(view, ids));
    EXPECT_EQ((std::vector<int32_t>{shots[199], shots[1990], shots[1991], shots[1992], shots[1993], shots[1994],
                                    shots[1995], shots[1996], shots[1997], shots[1998], shots[1999]}),
              ids);
    // ids still holds the eleven entries from the view, so the next line proves that a failed call
    // empties the vector instead of leaving old results in it.
    EXPECT_EQ(-1, m.AssetIDs(987654, ids));
    EXPECT_TRUE(ids.empty());
}

namespace {
// A short 16-bit mono WAV file, header and samples.
std::string wav_bytes(uint32_t samples) {
    // Appends the lowest n bytes of v, least significant first, as the WAV format requires: 48000
    // is 0xBB80 and becomes 80 BB 00 00 when n is 4.
    auto le = [](std::string& out, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 255);
    };
    std::string w = "RIFF";
    // The RIFF size counts everything after its own eight bytes: 36 bytes of header plus two per
    // sample, so 4800 samples give 9636.
    le(w, 36 + 2 * samples, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);       // PCM
    le(w, 1, 2);       // mono
    le(w, 48000, 4);
    // Bytes per second, which must agree with the fields around it: 48000 samples of one channel
    // at 2 bytes each.
    le(w, 96000, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, 2 * samples, 4);
    // A rising ramp that repeats every 64 samples. Its highest value is 63 * 512 = 32256, which
    // still fits a signed 16-bit sample.
    for (uint32_t i = 0; i < samples; ++i) le(w, (i % 64) * 512, 2);
    return w;
}
}  // namespace

// Files no mold and no plug-in opens: the asset is unlinked (drawn by the missing-media picture)
// and gets no track counts. It used to get the missing-media renderer as its own track, counted
// as a still image, so a sound file was stored as "still image, no audio" and new shots of it
// went to the wrong layer. When the file opens later, its own counts replace the stored ones.
TEST(kaAssetManagerTest, FilesNothingOpensAreUnlinkedWithoutMadeUpCounts) {
    TestFolder folder;
    // Declared before the manager, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the factory outlives m.
    neRendererFactory factory;   // the engine's own molds; no plug-in loaded
    kaAssetManager m(&factory);
    const std::string picture = folder.File("missing.png");
    write_picture(picture, 32, 16, 0xff808080);
    long missing = 0;
    ASSERT_EQ(0, m.AddMissingMediaAsset(picture.c_str(), 0, &missing));
    folder.WriteFile("passwd.txt", "root:x:0:0:root:/root:/bin/bash\n");
    folder.WriteFile("empty.mov", "");
    // The length 28 is passed because the text contains zero bytes and would otherwise end at the
    // first. The literal is split after \x14 because the f of "ftyp" is a hex digit and would be
    // read as part of the escape. The last box announces 4096 bytes, but the file ends right after
    // its header.
    folder.WriteFile("cut.mov", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0" "qt  " "\0\0\x10\0mdat", 28));
    folder.WriteFile("tone.wav", wav_bytes(4800));
    const char* const files[] = {"passwd.txt", "empty.mov", "cut.mov", "tone.wav"};
    long wav = 0;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string path = folder.File(name);
        long none = 0;
        EXPECT_NE(0, m.AddMediaFile(path.c_str(), nullptr, nullptr, &none)) << "from the user: refused";
        EXPECT_EQ(0, none);
        yRecord d("asset");
        d.SetCString('type', "file");
        d.SetCString('url.', path.c_str());
        d.SetCString('runi', name);
        long id = 0;
        ASSERT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), true)) << "from a document: kept";
        bool linked = true;
        m.IsAssetLinked(id, &linked);
        EXPECT_FALSE(linked);
        yRecord a;
        m.GetAsset(id, a);
        // Absence is checked rather than a value of 0, since a stored 0 would itself claim that
        // the file has no such tracks.
        for (uint32_t key : {'mvid', 'maut', 'mvit', 'hatc'}) EXPECT_FALSE(a.ExistsID(key)) << "no counts made up";
        neRenderer* r = nullptr;
        ASSERT_EQ(0, m.PlaybackRenderer(id, &r, 0, true));
        EXPECT_TRUE(m.IsMissingMediaRenderer(r));
        r->Destroy();
        if (!std::strcmp(name, "tone.wav")) wav = id;
    }

    // The sound file opens once a mold reads it: the counts are its own.
    auto* mold = new TestMold();
    factory.InstallRenderer(mold);
    // Installing the mold doesn't touch assets that exist already; their renderers have to be made
    // again before the counts appear.
    ASSERT_EQ(0, m.RecreateRenderers(wav));
    yRecord a;
    m.GetAsset(wav, a);
    EXPECT_EQ(1, a.AsInt32('maut', 0));
    // The default of -1 makes a missing key fail, so the count must really be stored as 0. For
    // 'maut' the default is 0 because 1 is expected there.
    EXPECT_EQ(0, a.AsInt32('mvit', -1));
    EXPECT_EQ(0, a.AsInt32('mvid', -1));
    // A document that stored made-up counts for it: read again, the file's counts win.
    yRecord stored("asset");
    stored.SetCString('type', "file");
    stored.SetCString('url.', folder.File("tone.wav").c_str());
    stored.SetCString('runi', "stored_tone");
    // These counts describe a still image without sound, the opposite of what the file holds, so
    // they can't pass by agreeing with it by accident.
    stored.SetInt32('mvid', 0);
    stored.SetInt32('maut', 0);
    stored.SetInt32('mvit', 1);
    long again = 0;
    ASSERT_EQ(0, m.AddAssetFromRecord(stored, &again, nullptr, m.AssetRootID(), true));
    m.GetAsset(again, a);
    EXPECT_EQ(1, a.AsInt32('maut', 0));
    EXPECT_EQ(0, a.AsInt32('mvit', -1));
    mold->Release();
}

// Adds, removals, view refreshes and borrows from four threads.
TEST(kaAssetManagerTest, ConcurrentAddsRemovalsViewsAndBorrows) {
    // All four threads share one manager, and two of them one view. While they run, results are
    // mostly ignored because they depend on timing; the exact checks come after the joins.
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    const std::string wav = doc.Media("t.wav");
    long view = 0;
    m.CreateView(&view);
    std::atomic<bool> failed{false};
    auto adder = [&](int seed) {
        for (int i = 0; i < 60; ++i) {
            yRecord d("asset");
            d.SetCString('type', "file");
            d.SetCString('url.', wav.c_str());
            d.SetCString('name', i % 2 ? "odd" : "even");
            long id = 0;
            if (m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), false) != 0) failed = true;
            // The seed shifts which assets are removed: the first thread drops i = 0, 3, 6 and so
            // on, the second 2, 5, 8 and so on. Each removes 20 of its 60, so 80 file assets
            // remain whatever the order.
            if ((i + seed) % 3 == 0) m.RemoveAsset(id);
        }
    };
    auto viewer = [&] {
        for (int i = 0; i < 60; ++i) {
            yRecord crit;
            crit.SetCString('name', i % 2 ? "odd" : "even");
            m.SetViewCriteria(view, crit);
            m.SortView(view, 'name');
            // The list may shrink between the count and the lookup; a position past the end then
            // simply gives 0, and the result isn't used.
            for (long k = 0; k < m.AssetCount(view); ++k) m.AssetIDAtIndex(view, k);
        }
    };
    auto borrower = [&] {
        for (int i = 0; i < 200; ++i) {
            const long id = m.AssetIDAtIndex(0, i % 40);
            neRenderer* r = nullptr;
            if (id && m.PlaybackRenderer(id, &r, 0, true) == 0) r->Destroy();
            std::vector<int32_t> tracks;
            m.Renderers().TrackIDs(tracks);
            // The ids are a snapshot, and a track may be removed before it is borrowed. A failed
            // borrow is therefore expected, and only a successful one may be returned.
            for (int32_t t : tracks) {
                if (m.Renderers().BorrowRenderer(t, &r)) m.Renderers().ReturnRenderer(t);
            }
        }
    };
    std::thread t1(adder, 0), t2(adder, 1), t3(viewer), t4(borrower);
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_FALSE(failed);
    // The two assets left out of the count are the built-in transitions, which have no renderer.
    // Every remaining sound file has one track, and equality also shows that no removed asset left
    // a renderer behind.
    EXPECT_EQ(m.AssetCount(0) - 2, m.Renderers().Count()) << "one track per remaining file asset";
    yRecord crit;
    crit.SetCString('name', "odd");
    m.SetViewCriteria(view, crit);
    long odd = 0;
    // Counts the matching names by walking the whole list, independently of the view's filter, so
    // the two results check each other.
    for (long i = 0; i < m.AssetCount(0); ++i) {
        yRecord a;
        m.GetAsset(m.AssetIDAtIndex(0, i), a);
        if (std::string(a.AsCString('name', "")) == "odd") ++odd;
    }
    EXPECT_EQ(odd, m.AssetCount(view));
}

namespace {
// A clock that stands, ahead of the real one (the names' time never goes back in a process); its
// low half prints negative.
int64_t stopped_clock() { return (int64_t(1048576) << 32) | 0xFFFFFF00u; }
}  // namespace

// The low half of the stopped clock, 0xFFFFFF00, is -256 as a signed 32-bit number, and its minus
// sign is the dash in "pc1048576-256". Each further name moves the time on by one, giving -255,
// then -254.
TEST(kaAssetManagerTest, UniqueNamesAreNeverHandedOutTwice) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    kaAssetManager::SetMachineID("pc");
    kaAssetManager::SetWallClock(stopped_clock);
    yString first, second;
    m.NewUniqueNameBase(first, "_shot");
    m.NewUniqueNameBase(second, "_shot");
    EXPECT_STRNE(first.CString(), second.CString()) << "the time moves on even when the clock stands";
    EXPECT_STREQ("pc1048576-256", first.CString());
    EXPECT_STREQ("pc1048576-255", second.CString());
    // The next name is already held by an asset read from a document: it is skipped.
    yRecord d("asset");
    d.SetInt32('medt', 9);
    // Takes the name that the next call would produce, suffix included. NewUniqueNameBase returns
    // the base without the suffix but must test the two together, so it passes over -254 and
    // returns -253.
    d.SetCString('runi', "pc1048576-254_shot");
    long id = 0;
    ASSERT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), true));
    yString third;
    m.NewUniqueNameBase(third, "_shot");
    EXPECT_STREQ("pc1048576-253", third.CString());
    // "%s%ld%ld" with each 32-bit half signed.
    const std::string text = first.CString();
    EXPECT_EQ(0u, text.find("pc1048576-")) << text;
    yString title1, title2;
    m.NewTitleUniqueName(title1);
    m.NewTitleUniqueName(title2);
    EXPECT_EQ(0u, std::string(title1.CString()).find("veil_title_-")) << title1.CString();
    EXPECT_STRNE(title1.CString(), title2.CString());
    // Both settings are static and would otherwise carry over into later tests in the same
    // process.
    kaAssetManager::SetWallClock(nullptr);
    kaAssetManager::SetMachineID("");
}
