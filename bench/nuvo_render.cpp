// A frame of the scene renderer on the GL device at 1280 x 720, as the engine makes it: the screen
// texture uploaded, the target cleared, the scene drawn and read back. One 100,000-polygon object
// (lwo_write::grid) whose surface "One" shows the texture, and one_quad the same way. The read-back
// alone and memcpy of the frame (the baseline) are nuvo_device.cpp's BM_ReadBackFrame and
// BM_MemcpyFrame, in the same program. Goal: a frame within the 33.3 ms period of 30 Hz.
// BM_Grid100kBareGL is llvmpipe's own cost for the same frame: the grid's triangles drawn by a bare
// GL program (one texture-times-colour shader, blending and depth as the scene sets them), as a
// triangle list (0) and indexed (1).
// Run on two cores: LP_NUM_THREADS=2 taskset -c 0,1 corvane_bench_nuvo
//   --benchmark_filter='Frame$|TexturedFrame'.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "../scene3d/tests/lwo_write.h"
#include "../scene3d/tests/rsrc3d.h"
#include "nuFileScene.h"
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuSceneRenderer.h"

namespace {

constexpr long kW = 1280, kH = 720;
constexpr size_t kBytes = size_t(kW) * kH * 4;

const char kScene[] =
    "LoadObjectLayer 1 %s\nShowObject 1 0\nAddCamera\nChannel 2\n{ Envelope\n  1\n  Key -10 0 0 0 0 0 0 0 0\n}\n";

// 100,000 quads fitted to the 7.2 x 4.8 plane that fills the frame from (0, 0, -10).
lwo_write::Object Grid() {
    lwo_write::Object g = lwo_write::grid(100000);
    float mx = 1, my = 1;
    for (const auto& p : g.layers[0].points) mx = std::max(mx, p[0]), my = std::max(my, p[1]);
    for (auto& p : g.layers[0].points) p = {(p[0] / mx - 0.5f) * 7.2f, (p[1] / my - 0.5f) * 4.8f, p[2]};
    return g;
}

// Files in a private folder: one_quad.lwo, grid.lwo (100,000 quads fitted to the plane, surface
// "One") and a scene for each.
const std::string& Folder() {
    static const std::string dir = [] {
        static char pattern[] = "/tmp/bench-nuvo-render-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        const std::string d = pattern;
        lwo_write::save(d + "/one_quad.lwo", rsrc3d::Objects()[0].second);
        lwo_write::Object g = Grid();
        g.tags = {"One"};
        g.surfaces = {lwo_write::surface2("One", {})};
        lwo_write::save(d + "/grid.lwo", lwo_write::write_lwo2(g));
        for (const char* name : {"one_quad", "grid"}) {
            char text[512];
            std::snprintf(text, sizeof text, kScene, (std::string(name) + ".lwo").c_str());
            FILE* f = std::fopen((d + "/" + name + ".lws").c_str(), "wb");
            std::fputs(text, f);
            std::fclose(f);
        }
        // Removed at exit (the path is kept in static storage: the string is gone by then).
        std::atexit([] {
            char file[96];
            for (const char* name : {"one_quad.lwo", "one_quad.lws", "grid.lwo", "grid.lws"}) {
                std::snprintf(file, sizeof file, "%s/%s", pattern, name);
                std::remove(file);
            }
            rmdir(pattern);
        });
        return d;
    }();
    return dir;
}

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Warm-up, untimed: vertex buffers, shader programs and llvmpipe's compiled variants are made at
// the first frame. The process's CPU time a frame (llvmpipe's threads included) is less swayed by
// other load on the two cores than real time.
template <class F>
void TimeFrames(benchmark::State& state, F& frame) {
    frame();
    const double cpu0 = ProcessCpuMs();
    for (auto _ : state)
        frame();
    state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu0) / double(state.iterations());
}

nuRenderDevice* Device() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    static nuRenderDevice* device = [] {
        nuRenderDevice* d = nullptr;
        return nuRenderDevice::CreateGL(kW, kH, &d, nullptr) == 0 ? d : nullptr;
    }();
    return device;
}

void Frame(benchmark::State& state, const char* scene_name) {
    nuRenderDevice* d = Device();
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    auto* manager = new nuD3DObjectManager(d);
    nuScene* scene = nuScene::Factory(manager->TextureManager(), *manager);
    const std::string path = Folder() + "/" + scene_name + ".lws";
    if (scene->LoadSceneFile(path.c_str(), manager->ObjectHandedness()) != 0 || scene->ObjectCount() != 1) {
        state.SkipWithError("scene not loaded");
        delete scene;
        delete manager;
        return;
    }
    nuTexture* texture = nullptr;
    d->CreateTexture(kW, kH, &texture);
    manager->D3DTextureManager().SetTexture(100, 0, texture, nuTextureManager::kStraightAlpha, kW, kH, 1, 1);
    std::vector<uint8_t> picture(kBytes, 0x80), out(kBytes);
    nuD3DSceneRenderer renderer(d);
    renderer.Initalize(kW, kH);
    renderer.UpdateProjectionSize(kW, kH);
    auto frame = [&] {
        void* bits = nullptr;
        long pitch = 0;
        texture->LockRect(&bits, &pitch);
        std::memcpy(bits, picture.data(), kBytes);
        texture->UnlockRect();
        d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
        renderer.Draw(scene, nullptr, 0, 0.0f, 1.0f, 0, nullptr, 0, nullptr);
        d->ReadBack(out.data(), kW * 4, true);
        benchmark::DoNotOptimize(out.data());
    };
    TimeFrames(state, frame);
    delete scene;
    manager->D3DTextureManager().UnbindAll();
    texture->Release();
    delete manager;
}

void BM_Grid100kTexturedFrame(benchmark::State& state) { Frame(state, "grid"); }
BENCHMARK(BM_Grid100kTexturedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneQuadTexturedFrame(benchmark::State& state) { Frame(state, "one_quad"); }
BENCHMARK(BM_OneQuadTexturedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

const char kBareVertex[] = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 2) in vec2 a_tex0;
uniform mat4 u_wvp;
out vec2 v_uv0;
void main() {
    vec4 p = u_wvp * vec4(a_pos, 1.0);
    gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);
    v_uv0 = a_tex0;
}
)";

const char kBareFragment[] = R"(#version 330 core
in vec2 v_uv0;
uniform sampler2D u_tex0;
uniform vec4 u_diffuse;
out vec4 o_color;
void main() { o_color = clamp(texture(u_tex0, v_uv0) * u_diffuse, 0.0, 1.0); }
)";

// Its own context on the process's display; the device's context is made current again after.
void BM_Grid100kBareGL(benchmark::State& state) {
    if (!Device()) {
        state.SkipWithError("no GL device");
        return;
    }
    const bool indexed = state.range(0) != 0;
    const EGLDisplay dpy = eglGetCurrentDisplay();
    const EGLContext kept = eglGetCurrentContext();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    // The device context's own config, so that its surface (if any) fits.
    EGLint config_id = 0;
    eglQueryContext(dpy, kept, EGL_CONFIG_ID, &config_id);
    const EGLint config_attribs[] = {EGL_CONFIG_ID, config_id, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    if (eglChooseConfig(dpy, config_attribs, &config, 1, &n) && n == 1)
        context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attribs);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, draw, read, context)) {
        state.SkipWithError("no bare GL context");
        return;
    }
    {
        GLuint fbo = 0, rb[2] = {};
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(2, rb);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
        glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kW, kH);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
        glViewport(0, 0, kW, kH);

        const char* vs_text = kBareVertex;
        const char* fs_text = kBareFragment;
        const GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(vs, 1, &vs_text, nullptr);
        glShaderSource(fs, 1, &fs_text, nullptr);
        glCompileShader(vs);
        glCompileShader(fs);
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glUseProgram(program);

        // The mesh object's triangles: (0, k, k + 1) of each quad, screen coordinates over the extent.
        const lwo_write::Object g = Grid();
        const auto& points = g.layers[0].points;
        std::vector<nu_vertex> vertices;
        std::vector<uint32_t> indexes;
        auto vertex = [&](uint32_t i) {
            nu_vertex v{};
            v.x = points[i][0];
            v.y = points[i][1];
            v.z = points[i][2];
            v.u0 = v.x / 7.2f + 0.5f;
            v.v0 = 0.5f - v.y / 4.8f;
            return v;
        };
        if (indexed)
            for (uint32_t i = 0; i < points.size(); ++i)
                vertices.push_back(vertex(i));
        for (const auto& p : g.layers[0].polygons)
            for (size_t k = 1; k + 1 < p.points.size(); ++k)
                for (uint32_t i : {p.points[0], p.points[k], p.points[k + 1]}) {
                    if (indexed)
                        indexes.push_back(i);
                    else
                        vertices.push_back(vertex(i));
                }
        GLuint vao = 0, buffers[2] = {};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(nu_vertex)), vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(nu_vertex), nullptr);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(nu_vertex), reinterpret_cast<void*>(24));
        if (indexed) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexes.size() * 4), indexes.data(), GL_STATIC_DRAW);
        }

        // The scene's camera and projection.
        const nuMatrix wvp =
            nuMatrixMultiply(nuMatrixTranslation(0, 0, 10), nuMatrixPerspectiveFovLH(0.4712389f, float(kW) / kH, 0.1f, 100.0f));
        glUniformMatrix4fv(glGetUniformLocation(program, "u_wvp"), 1, GL_FALSE, &wvp.m[0][0]);
        glUniform4f(glGetUniformLocation(program, "u_diffuse"), 1, 1, 1, 1);
        glUniform1i(glGetUniformLocation(program, "u_tex0"), 0);

        std::vector<uint8_t> picture(kBytes, 0x80), out(kBytes);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);

        auto frame = [&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
            glClearColor(0, 0, 0, 0);
            glClearDepth(1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (indexed)
                glDrawElements(GL_TRIANGLES, GLsizei(indexes.size()), GL_UNSIGNED_INT, nullptr);
            else
                glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
            glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
            benchmark::DoNotOptimize(out.data());
        };
        TimeFrames(state, frame);

        glDeleteTextures(1, &texture);
        glDeleteBuffers(2, buffers);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glDeleteRenderbuffers(2, rb);
        glDeleteFramebuffers(1, &fbo);
    }
    eglMakeCurrent(dpy, draw, read, kept);
    eglDestroyContext(dpy, context);
}
BENCHMARK(BM_Grid100kBareGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
