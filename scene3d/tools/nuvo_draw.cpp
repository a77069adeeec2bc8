// nuvo_draw OBJECT.lwo OUT.png [--texture PIC.png] [--size WxH]
// Draws a LightWave object seen from (0, 0, -10) on the GL render device into a PNG (straight
// alpha) and prints the renderer. A picture given with --texture is shown on the surface "One",
// else the test picture. A picture with nothing drawn on it is an error (exit 1).
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuTextureManager.h"
#include "nu_tool_picture.h"
#include "yToolArgs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the command line, creates a GL device the size of the output, then does all the drawing
// in a lambda that loads the object, sets its picture, state and camera, draws, and reads the
// target back into the PNG. The lambda's result becomes the exit code: 0 only when the PNG was
// written, 1 for a failure, while a bad command line ends with 2 before any device exists.
constexpr const char* kUsage = "OBJECT.lwo OUT.png [--texture PIC.png] [--size WxH]";

int usage()
{
    std::fprintf(stderr, "usage: nuvo_draw %s\n", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    [[maybe_unused]] const yToolArgs help(argc, argv, kUsage);   // answers --help
    if (argc < 3)
        return usage();
    const char* object_path = argv[1];
    const char* out_path = argv[2];
    const char* texture_path = nullptr;
    long width = 720, height = 480;
    // An option given last without its value fails the i + 1 < argc test and so falls through to
    // usage.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--texture") == 0 && i + 1 < argc) {
            texture_path = argv[++i];
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ldx%ld", &width, &height) != 2 || width < 1 || height < 1 ||
                width > nuMaxTextureSize || height > nuMaxTextureSize)
                return usage();
        } else {
            return usage();
        }
    }

    nuRenderDevice* device = nullptr;
    yString error;
    if (nuRenderDevice::CreateGL(width, height, &device, &error) != 0) {
        std::fprintf(stderr, "nuvo_draw: no render device: %s\n", error.CString());
        return 1;
    }
    std::printf("renderer: %s\n", device->RendererName());
    // The manager and its objects go before the device.
    auto draw = [&]() -> int {
        nuD3DObjectManager manager(device);
        nuObject* object = nullptr;
        // The two calls report success differently: FindObject by 0, LoadObject by true. The short
        // circuit keeps object from being used when the lookup failed.
        if (manager.FindObject("object", &object) != 0 || !object->LoadObject(object_path, manager.ObjectHandedness())) {
            std::fprintf(stderr, "nuvo_draw: cannot read %s as a LightWave object\n", object_path);
            return 1;
        }
        if (texture_path && !nu_tool_set_picture(*device, manager.D3DTextureManager(), texture_path, 0, 0)) {
            std::fprintf(stderr, "nuvo_draw: cannot load the picture %s\n", texture_path);
            return 1;
        }
        if (!texture_path && !nu_tool_set_test_picture(*device, manager.D3DTextureManager(), 0, 0)) {
            std::fprintf(stderr, "nuvo_draw: cannot make the test picture\n");
            return 1;
        }

        nu_setup_3d_state(*device);
        // The view is 2 * 10 * tan(13.5 degrees), about 4.8 units, high at z = 0; at the default
        // 720 x 480 it is about 7.2 wide. Another aspect changes the width, not the height.
        device->SetTransform(nuTS_View, nuMatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
        device->SetTransform(nuTS_Projection,
                             nuMatrixPerspectiveFovLH(0.4712389f, float(width) / float(height), 0.1f, 100.0f));
        device->SetTransform(nuTS_World, nuMatrixIdentity());
        // Colour 0 has zero alpha, and the check for an empty drawing relies on it: an opaque
        // background would make every picture count as drawn.
        device->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);

        nu_vectors vectors{};
        vectors.scale_x = vectors.scale_y = vectors.scale_z = vectors.opacity = 1.0f;
        nu_drawing_state state{};
        state.opacity = 1.0f;
        // The state holds only a pointer, so vectors must live until Draw returns.
        state.vectors = &vectors;
        state.device = device;
        object->Draw(state);

        const nu_tool_written written = nu_tool_write_drawing(*device, width, height, out_path);
        if (written == nu_tool_written::failed)
            std::fprintf(stderr, "nuvo_draw: cannot write %s\n", out_path);
        else if (written == nu_tool_written::nothing_drawn)
            std::fprintf(stderr, "nuvo_draw: nothing was drawn: %s has no polygons in view\n", object_path);
        const int result = written == nu_tool_written::picture ? 0 : 1;
        // The object goes back while its manager still exists; the manager is destroyed when the
        // lambda returns.
        manager.ReleaseObject(object);
        return result;
    };
    const int result = draw();
    device->Release();
    return result;
}
