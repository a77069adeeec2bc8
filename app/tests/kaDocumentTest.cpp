/*
 * Checks a document's defaults, what survives saving and loading, and how images used by a
 * transition are written. The round trips change one document through its setters or directly in
 * its table, save it to a string, load that into a second new document and compare. Direct access
 * to table records happens under the table's read or write lock, in short scopes that end before
 * the next document calls. Asset ids belong to one document, so saved references go by unique name
 * and are turned back into ids on loading.
 */
#include "kaDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "DocumentFixture.h"
#include "kaFilterImages.h"
#include "kamState.h"
#include "neAudioMixer.h"
#include "yTable.h"

TEST(kaDocumentTest, NewDocumentDefaultsAndTheAutoLiveInversion) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    EXPECT_STREQ("crvd", doc->DocumentType());
    EXPECT_EQ(4, doc->CurrentVersion());
    EXPECT_NE(nullptr, doc->LayerPlayer());
    EXPECT_TRUE(doc->IsAutoLive());
    EXPECT_FALSE(doc->AutoLiveInversion());
    EXPECT_FLOAT_EQ(neAudioMixer::DefaultSourceVolumeLinear(), doc->Volume());
    yString transition;
    doc->CurrentTransitionID(transition, "");
    EXPECT_TRUE(transition.IsEmpty());
    // No shot is selected yet, so the caller's fallback comes back unchanged. The transition
    // duration below behaves the same way.
    EXPECT_EQ(-7, doc->SelectedShot('norm', -7));
    EXPECT_EQ(1500000, doc->TransitionDuration(1500000));
    EXPECT_FALSE(doc->IsModified());

    // Held modifier keys invert what the windows see, not the stored setting.
    doc->SetAutoLiveInversion(true);
    EXPECT_FALSE(doc->IsAutoLive());
    // The answer is the stored setting flipped while the inversion is on: stored true with
    // inversion true reads as false.
    doc->SetAutoLive(true);
    EXPECT_FALSE(doc->IsAutoLive());
    {
        yAutoCriticalRead lock(&doc->Table().Lock());
        EXPECT_TRUE(doc->Table().GetRecord(doc->AutoLiveRecord())->AsBool('valu', false)) << "the setting is stored";
    }
    doc->SetAutoLiveInversion(false);
    EXPECT_TRUE(doc->IsAutoLive());

    // The unknown code 'zzzz' gets 2, the same number as 'norm'.
    struct {
        uint32_t code;
        long number;
    } layers[] = {{'over', 1}, {'norm', 2}, {'undr', 3}, {'audi', 4}, {'text', 5}, {'zzzz', 2}};
    for (const auto& l : layers) EXPECT_EQ(l.number, kaDocument::LayerNumberForCode(l.code));
}

TEST(kaDocumentTest, ReopeningRestoresTheSavedStateOnly) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    doc->SetVolume(0.5f);
    doc->SetTransitionDuration(2500000);
    yRecord advanced("advanced");
    advanced.SetCString('musr', "12345");
    doc->SetAdvancedOutput(advanced);
    yRecord annotations;
    annotations.SetCString('mMTi', "#FFAA00");
    doc->SetOutputAnnotations(annotations);
    {
        yAutoCriticalWrite lock(&doc->Table().Lock());
        yRecord* kam = doc->Table().GetRecord(doc->KamStateRecord());
        // One plain value and one child record go in, so the reload can show that both attributes
        // and layer containers are kept.
        kam->SetInt32("transition_selected", 2);
        auto* layer = new yRecord();
        layer->Set4CCCC('cont', 'norm');
        layer->SetInt32("columns", 3);
        kam->AddChild(layer);
    }
    // Button 1's selected transition is saved by its unique name.
    kamState transitions = doc->KamState().TransitionsRecord();
    ASSERT_FALSE(transitions.IsEmpty());
    {
        // Positions matter here, counting from 0. Child 0 is an empty button; child 1 is a button
        // whose 'sele' of 1 picks its own child 1, the "-- SMOOTH --" record. Saving should
        // therefore write transition_1_unique_id and nothing for button 0.
        yAutoCriticalWrite lock(&doc->Table().Lock());
        yRecord* t = doc->Table().GetRecord(transitions.RecordID());
        t->AddChild(new yRecord());
        auto* button = new yRecord();
        button->SetInt32('sele', 1);
        button->AddChild(new yRecord());
        auto* smooth = new yRecord();
        smooth->SetCString('runi', "-- SMOOTH --");
        button->AddChild(smooth);
        t->AddChild(button);
    }
    // Held keys while saving: the setting is what is saved.
    doc->SetAutoLive(false);
    doc->SetAutoLiveInversion(true);
    doc->SetCurrentTransitionID("-- SMOOTH --");
    doc->SetSelectedShot('norm', 42);
    {
        // These values, like the current transition and selected shot above, are set so that
        // finding their records empty after loading means they were dropped, not that they were
        // never filled.
        yAutoCriticalWrite lock(&doc->Table().Lock());
        doc->Table().GetRecord(doc->LastClickedShotRecord())->SetInt32(kkaLastClickedShot, 9);
        doc->Table().GetRecord(doc->TakeCounterRecord())->SetInt32('valu', 3);
    }
    const std::string bytes = stage.Save(*doc);
    // With false stored and the inversion on, IsAutoLive would read true at this point, so a saved
    // 0 can only be the stored setting.
    EXPECT_NE(std::string::npos, bytes.find("<auto_live value=\"0\" />")) << bytes;

    auto again = stage.NewDocument();
    ASSERT_EQ(0, DocumentStage::Load(*again, bytes));
    EXPECT_FLOAT_EQ(0.5f, again->Volume());
    EXPECT_EQ(2500000, again->TransitionDuration(0));
    EXPECT_FALSE(again->IsAutoLive());
    yRecord out;
    again->GetAdvancedOutput(out);
    EXPECT_STREQ("12345", out.AsCString('musr', ""));
    yRecord notes;
    again->GetOutputAnnotations(notes);
    EXPECT_STREQ("#FFAA00", notes.AsCString('mMTi', ""));
    // Held to the end of the test, because the record pointers read below point into the table.
    yAutoCriticalRead lock(&again->Table().Lock());
    yTable& t = again->Table();
    const yRecord* kam = t.GetRecord(again->KamStateRecord());
    EXPECT_EQ(2, kam->AsInt32("transition_selected", 0));
    EXPECT_STREQ("-- SMOOTH --", kam->AsCString("transition_1_unique_id", ""));
    EXPECT_FALSE(kam->ExistsName("transition_0_unique_id"));
    ASSERT_EQ(1u, kam->ChildCount()) << "the layer container; the buttons are the window's to rebuild";
    EXPECT_EQ(3, kam->Child(0)->AsInt32("columns", 0));
    // Transient records come back empty.
    for (int32_t id : {again->LastClickedShotRecord(), again->SelectedShotsRecord(), again->CurrentTransitionRecord(),
                       again->TakeCounterRecord()})
        EXPECT_TRUE(t.GetRecord(id)->IsEmpty()) << id;
}

TEST(kaDocumentTest, TransitionImagesAreSavedByUniqueName) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const long cut = doc->Assets()->FindAssetByUniqueName("-- CUT --");
    ASSERT_NE(0, cut);
    yRecord* filter = neFilterAccessor::AddFilter(&doc->TransitionRecord(), "Dissolve", "CIDissolve");
    neFilterAccessor fa(filter);
    fa.Param_AddImageID("inputMask", int32_t(cut));
    fa.Param_AddImageID("inputGone", 99999);   // an asset that is gone saves an empty name
    fa.Param_AddFloat("inputTime", 0.5f);
    const std::string bytes = stage.Save(*doc);
    EXPECT_NE(std::string::npos, bytes.find("value=\"-- CUT --\"")) << bytes;

    // The conversions themselves, both ways.
    yRecord list;
    // The conversions rewrite the list in place, so they run on a copy and the document's own
    // transition keeps its ids.
    list.Copy(doc->TransitionRecord(), true, false);
    FilterImageIDsToUniqueNames(list, *doc->Assets());
    neFilterAccessor named(list.Child(0));
    EXPECT_STREQ("-- CUT --", list.Child(0)->Child(0)->AsCString('valu', ""));
    // The "?" fallback tells an empty stored name from a missing value: a missing one would come
    // back as "?".
    EXPECT_STREQ("", list.Child(0)->Child(1)->AsCString('valu', "?"));
    int32_t id = 0;
    // Reading an empty name as an image id succeeds and gives 0, so callers must look at the id as
    // well as the result.
    EXPECT_EQ(0, named.Param_GetImageID(1, &id));
    EXPECT_EQ(0, id);
    FilterUniqueNamesToImageIDs(list, *doc->Assets());
    EXPECT_EQ(0, named.Param_GetImageID(0, &id));
    EXPECT_EQ(cut, id);

    auto again = stage.NewDocument();
    ASSERT_EQ(0, DocumentStage::Load(*again, bytes));
    neFilterAccessor back(again->TransitionRecord().Child(0));
    EXPECT_EQ(0, back.Param_GetImageID(0, &id));
    // The expected id is looked up in the second document, as it need not equal the first
    // document's id for the same asset.
    EXPECT_EQ(again->Assets()->FindAssetByUniqueName("-- CUT --"), id);
}
