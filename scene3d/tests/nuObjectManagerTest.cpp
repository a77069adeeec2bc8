/*
 * Checks how the manager shares objects by name, counts their users, wraps ready-made objects in
 * drawables and moves GPU resources between devices. Each test builds a Managed, which pairs a
 * manager with a recording device, so draws are logged and counted rather than rendered. Objects
 * obtained through FindObject or CreateDrawable stay the manager's, while extra textures and
 * devices made in a test are released by that test.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuMeshObject.h"
#include "nuObjectManager.h"

namespace {

struct Managed {
    // Must stay declared before m, whose initialiser uses it.
    nuRecordingDevice* device = nuRecordingDevice::Create(8, 8);
    nuD3DObjectManager* m = new nuD3DObjectManager(device);
    ~Managed() {
        // The manager goes first, while the device it was built on still exists.
        delete m;
        device->Release();
    }
};

nu_drawing_state State(nuRenderDevice* device) {
    // Whatever is not set below stays zero, so the state's vectors pointer is null.
    nu_drawing_state s{};
    s.opacity = 1.0f;
    s.device = device;
    return s;
}

}  // namespace

TEST(nuObjectManagerTest, FindObjectSharesByNameAndCounts) {
    Managed m;
    EXPECT_EQ(m.m->ObjectHandedness(), kHandednessLeft);
    nuObject *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(m.m->FindObject("Cube", &a), 0);
    ASSERT_EQ(m.m->FindObject("Cube", &b), 0);
    ASSERT_EQ(m.m->FindObject("cube", &c), 0) << "names compare byte for byte";
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(m.m->ObjectCount(), 2);
    EXPECT_EQ(std::string(a->Name().CString()), "Cube");
    // A drawable over a mesh of that name.
    auto* drawable = dynamic_cast<nuD3DDrawable*>(a);
    ASSERT_NE(drawable, nullptr);
    EXPECT_NE(dynamic_cast<nuMeshObject*>(drawable->Wrapped()), nullptr);

    // The two finds of "Cube" left a count of 2. This call returns that and raises it to 3, while
    // the releases below return what remains: 2, 1, 0.
    EXPECT_EQ(m.m->ReferenceObject(a), 2) << "the count before";
    EXPECT_EQ(m.m->ReleaseObject(a), 2);
    EXPECT_EQ(m.m->ReleaseObject(a), 1);
    EXPECT_EQ(m.m->ReleaseObject(a), 0);
    EXPECT_EQ(m.m->ObjectCount(), 1);
    // The pointer is stale by now, so the manager may compare the address but must not follow it.
    EXPECT_EQ(m.m->ReleaseObject(a), -1) << "gone";
}

TEST(nuObjectManagerTest, NullAndForeignObjects) {
    Managed m;
    nuOverlayObject stranger("stranger");
    EXPECT_EQ(m.m->ReleaseObject(nullptr), 0);
    EXPECT_EQ(m.m->ReferenceObject(nullptr), 0);
    EXPECT_EQ(m.m->ReleaseObject(&stranger), -1);
    EXPECT_EQ(m.m->ReferenceObject(&stranger), -1);
    // Starts non-null, so the check below proves that a refused call clears its output.
    nuObject* out = &stranger;
    EXPECT_EQ(m.m->CreateDrawable(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST(nuObjectManagerTest, CreateDrawableWrapsAndForwards) {
    Managed m;
    auto* overlay = new nuOverlayObject("picture");
    overlay->CreateSurface(200, 100, m.m->ObjectHandedness());
    nuObject* d = nullptr;
    ASSERT_EQ(m.m->CreateDrawable(overlay, &d), 0);
    EXPECT_STREQ(d->Name().CString(), "picture");
    EXPECT_EQ(d->SurfaceCount(), 1);
    EXPECT_EQ(d->SurfaceAt(0), overlay->SurfaceAt(0));
    nu_vector3 mn{}, mx{};
    d->GetBoundingBox(mn, mx);
    // A pixel is 0.01 scene units, so 200 pixels reach from -1 to 1.
    EXPECT_FLOAT_EQ(mx.x, 1.0f);
    EXPECT_FALSE(d->LoadObject("/nonexistent.lwo", kHandednessLeft));
    nuObject* found = nullptr;
    ASSERT_EQ(m.m->FindObject("picture", &found), 0);
    EXPECT_EQ(found, d);
    // The manager deletes it (and the overlay) when it goes; ASAN sees a leak otherwise.
}

TEST(nuObjectManagerTest, DeviceResourcesAreReleasedAndRemade) {
    Managed m;
    nuObject* d = nullptr;
    auto* overlay = new nuOverlayObject("picture");
    overlay->CreateSurface(720, 480, kHandednessLeft);
    ASSERT_EQ(m.m->CreateDrawable(overlay, &d), 0);
    nuTexture* t = nullptr;
    ASSERT_EQ(m.device->CreateTexture(8, 8, &t), 0);
    m.m->D3DTextureManager().SetTexture(1, 0, t, nuTextureManager::kStraightAlpha, 8, 8, 1, 1);
    const nu_drawing_state s = State(m.device);
    d->Draw(s);
    EXPECT_EQ(m.device->VertexBuffersMade(), 1);
    // Drops the buffer made by the first draw, which forces the next one to make a second.
    m.m->ReleaseAllDeviceDependentResources();
    d->Draw(s);
    EXPECT_EQ(m.device->VertexBuffersMade(), 2) << "remade after a release";

    // A new device: the texture manager follows, the buffers are made on it.
    nuRecordingDevice* other = nuRecordingDevice::Create(8, 8);
    m.m->ChangeD3Device(*other);
    EXPECT_EQ(m.m->Device(), other);
    EXPECT_EQ(m.m->D3DTextureManager().Device(), other);
    nuTexture* t2 = nullptr;
    ASSERT_EQ(other->CreateTexture(8, 8, &t2), 0);
    m.m->D3DTextureManager().SetTexture(1, 0, t2, nuTextureManager::kStraightAlpha, 8, 8, 1, 1);
    d->Draw(State(other));
    EXPECT_EQ(other->VertexBuffersMade(), 1);
    EXPECT_EQ(other->DrawCount(), 1);
    // The manager lets go of what it made on the second device and returns to the first before the
    // test gives up its reference to the second.
    m.m->ReleaseAllD3DResources();
    m.m->ChangeD3Device(*m.device);
    t->Release();
    t2->Release();
    other->Release();
}
