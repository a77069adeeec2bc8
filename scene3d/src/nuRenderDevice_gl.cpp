// The OpenGL backend of the render device: EGL (Mesa's surfaceless platform, else a pbuffer on the
// default display), a GL 3.3 core context per device, an FBO with colour and depth, and one shader
// that gives the fixed-function result of the states the scene code uses.
//
// The picture is drawn upside down in GL terms (y negated after projection), so that row 0 of the
// framebuffer is the top row and read-back needs no flip; clip z is mapped from Direct3D's 0..1.
#include "nuRenderDevice.h"

#include "yTrace.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <vector>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker the GL driver stays loaded once the display is terminated. The driver
// keeps blocks it never frees, reached only from its own globals; unloaded, those globals are gone
// and the leak checker reports the blocks, allocated by an "unknown module", as leaks at exit.
void keep_gl_drivers_loaded()
{
    // The names are gathered first and opened after the walk, so that no library is opened from
    // inside the loader's own iteration.
    std::vector<std::string> drivers;
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void* out) -> int {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/"))
            static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        // Zero keeps the walk going; a non-zero result would end it at this library.
        return 0;
    }, &drivers);
    // RTLD_NOLOAD finds the library already in memory and loads nothing new; RTLD_NODELETE then
    // sticks to it, so that a later dlclose leaves it mapped. The handle is not needed for that
    // and is dropped.
    for (const std::string& path : drivers)
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

// The strings are literals, so a caller may hold the pointer for good. A code outside the list
// gives "EGL error", which is why take_display and init print the hexadecimal value beside the
// name.
const char* egl_error_name(EGLint e)
{
    switch (e) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    }
    return "EGL error";
}

// One EGL display for the process, initialised on first use and kept while devices live;
// ShutdownGL terminates it (the driver's threads end with it) once none does.
struct egl_display {
    // EGL_NO_DISPLAY here with tried set means that the attempt failed and error says why.
    EGLDisplay display = EGL_NO_DISPLAY;
    // Decides in init whether a context needs a pbuffer to become current.
    bool surfaceless = false;
    // Set by the first attempt, good or bad, and cleared by ShutdownGL alone.
    bool tried = false;
    std::string error;
    long devices = 0;   // devices made on the display and not yet deleted
};

// Guards shared. It is held through eglInitialize and eglTerminate as well as the counting, so a
// device cannot take the display while another thread is ending it.
std::mutex display_lock;
egl_display shared;

// The display for a new device, counted; a copy, so that no reference escapes the lock.
egl_display take_display()
{
    std::lock_guard<std::mutex> hold(display_lock);
    egl_display& d = shared;
    if (!d.tried) {
        // Marked before the attempt, so that a failure is remembered too: later devices get the
        // stored error at once and do not initialise EGL again.
        d.tried = true;
        char text[160];
        // Asked without a display, this gives the client extensions; an EGL that has none to
        // report returns null, hence the test before strstr.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        bool done = false;
        if (client && std::strstr(client, "EGL_MESA_platform_surfaceless")) {
            EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0, minor = 0;
            // When the surfaceless display does not initialise, done stays false and the default
            // display below gets its turn.
            if (dpy != EGL_NO_DISPLAY && eglInitialize(dpy, &major, &minor)) {
                d.display = dpy;
                d.surfaceless = true;
                done = true;
            }
        }
        if (!done) {
            EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            EGLint major = 0, minor = 0;
            if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
                const EGLint e = eglGetError();
                std::snprintf(text, sizeof text, "eglInitialize failed: %s (0x%x)", egl_error_name(e), unsigned(e));
                d.error = text;
            } else {
                d.display = dpy;
            }
        }
    }
    // A failed attempt is not counted. The device then keeps EGL_NO_DISPLAY in display_, and its
    // destructor gives nothing back, so the count stays balanced.
    if (d.display != EGL_NO_DISPLAY)
        ++d.devices;
    return d;
}

// Undoes one counted take_display. Reaching zero does not end the display; it merely lets
// ShutdownGL do so.
void give_display()
{
    std::lock_guard<std::mutex> hold(display_lock);
    --shared.devices;
}

// Shaders come in two parts around the state declarations: the general program reads the stage
// states from uniforms; a specialised program has them as constants, so that the compiler drops the
// stages, samples and varyings the state does not use (llvmpipe runs every branch of a fragment
// shader and samples every texture it names).
const char* kVertexHead = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_tex0;
layout(location = 3) in vec2 a_tex1;
uniform mat4 u_wvp;
uniform mat3 u_normal;
uniform vec4 u_base;
uniform vec3 u_light_colour;
uniform vec3 u_to_light;
)";

// Left out of a specialised program, where program_for puts a constant of the same name and type
// in its place.
const char* kVertexUniforms = "uniform ivec2 u_coord;\n";

// Lighting is worked out per vertex. The absolute value lights a face from both sides, and a zero
// normal, as a singular matrix gives, leaves the base colour alone. Depth goes through 2z - w:
// with w = 1, z = 0 becomes -1 and z = 1 stays 1. A coordinate index other than 0 or 1 falls back
// to the stage's own set, 0 for the first stage and 1 for the second.
const char* kVertexBody = R"(out vec2 v_uv0;
out vec2 v_uv1;
out vec4 v_diffuse;
void main() {
    vec3 n = u_normal * a_normal;
    float len = length(n);
    float lit = len > 0.0 ? abs(dot(n / len, u_to_light)) : 0.0;
    v_diffuse = vec4(clamp(u_base.rgb + u_light_colour * lit, 0.0, 1.0), u_base.a);
    vec4 p = u_wvp * vec4(a_pos, 1.0);
    gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);
    v_uv0 = u_coord.x == 1 ? a_tex1 : a_tex0;
    v_uv1 = u_coord.y == 0 ? a_tex0 : a_tex1;
}
)";

// Stage states as ivec3 (op, arg1, arg2); ops 1 disable, 2 arg1, 3 arg2, 4 modulate;
// args 0 diffuse, 1 current, 2 texture.
const char* kFragmentHead = R"(#version 330 core
in vec2 v_uv0;
in vec2 v_uv1;
in vec4 v_diffuse;
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
)";

// program_for writes constants with these names and types, so a change here has to be made there
// too, or the shared body no longer compiles for one of the two kinds.
const char* kFragmentUniforms = R"(uniform ivec3 u_color0;
uniform ivec3 u_alpha0;
uniform ivec3 u_color1;
uniform ivec3 u_alpha1;
uniform ivec2 u_has_tex;
uniform int u_opaque;
)";

// The first stage starts from the diffuse colour, and a colour op of 1 ends the chain: with stage
// 0 disabled, stage 1 is not looked at. A stage without a texture reads white, so texture times
// diffuse leaves diffuse unchanged. An op outside 2 to 4 passes the current value on, and colour
// and alpha are chosen separately. The opaque flag overrides alpha after the stages.
const char* kFragmentBody = R"(out vec4 o_color;
vec4 pick(int a, vec4 tex, vec4 cur) {
    if (a == 2) return tex;
    if (a == 1) return cur;
    return v_diffuse;
}
vec4 stage(ivec3 c, ivec3 a, vec4 tex, vec4 cur) {
    vec3 rgb = cur.rgb;
    vec3 c1 = pick(c.y, tex, cur).rgb, c2 = pick(c.z, tex, cur).rgb;
    if (c.x == 2) rgb = c1; else if (c.x == 3) rgb = c2; else if (c.x == 4) rgb = c1 * c2;
    float al = cur.a;
    float a1 = pick(a.y, tex, cur).a, a2 = pick(a.z, tex, cur).a;
    if (a.x == 2) al = a1; else if (a.x == 3) al = a2; else if (a.x == 4) al = a1 * a2;
    return vec4(rgb, al);
}
void main() {
    vec4 cur = v_diffuse;
    if (u_color0.x != 1) {
        vec4 t0 = u_has_tex.x != 0 ? texture(u_tex0, v_uv0) : vec4(1.0);
        cur = stage(u_color0, u_alpha0, t0, cur);
        if (u_color1.x != 1) {
            vec4 t1 = u_has_tex.y != 0 ? texture(u_tex1, v_uv1) : vec4(1.0);
            cur = stage(u_color1, u_alpha1, t1, cur);
        }
    }
    if (u_opaque != 0) cur.a = 1.0;
    o_color = clamp(cur, 0.0, 1.0);
}
)";

// The states a program is specialised on: stage ops and arguments, coordinate sets, bound
// textures, opaque output.
struct program_key {
    // Each row holds op, first argument, second argument, in the order the shader's ivec3 expects.
    GLint color[nuMaxStages][3];
    GLint alpha[nuMaxStages][3];
    GLint coord[nuMaxStages];
    GLint has_tex[nuMaxStages];
    GLint opaque;

    // Comparing bytes works because the members are all GLint and leave no padding between them. A
    // member of another size could bring in padding bytes, which would count in the comparison.
    bool operator==(const program_key& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// A linked program with the uniforms that the general and the specialised programs have in common.
// A location stays -1 when the compiler has dropped the uniform, and GL ignores a value set at -1,
// so draw can set them without asking.
struct gl_program {
    GLuint name = 0;
    GLint u_wvp = -1, u_normal = -1, u_base = -1, u_light_colour = -1, u_to_light = -1;

    // Needs name to be a linked program; the locations belong to that program and no other.
    void locate()
    {
        u_wvp = glGetUniformLocation(name, "u_wvp");
        u_normal = glGetUniformLocation(name, "u_normal");
        u_base = glGetUniformLocation(name, "u_base");
        u_light_colour = glGetUniformLocation(name, "u_light_colour");
        u_to_light = glGetUniformLocation(name, "u_to_light");
    }
};

// The normal matrix of a row-vector transform m: normals go as n x inverse(m)^T (upper 3 x 3), which
// is GL's column-vector inverse(m) x n; row-major, for upload with transpose. Zero when singular.
void normal_matrix(const nuMatrix& m, float out[9])
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // Cofactors of the first row, used twice: for the determinant here and as the first column of
    // the inverse below.
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // Written as a negated "greater than" so that a NaN determinant also lands here. A uniform
    // scale of 1e-7 has a determinant of about 1e-21 and counts as singular; the shader then sees
    // a zero normal and adds no light.
    if (!(std::fabs(det) > 1e-20f)) {
        std::memset(out, 0, 9 * sizeof(float));
        return;
    }
    const float r = 1.0f / det;
    // The transposed cofactors divided by the determinant. For a scale of (2, 1, 1) the
    // determinant is 2 and the result is diagonal (0.5, 1, 1); the shader brings the normals back
    // to unit length.
    const float inv[9] = {A * r, -(b * i - c * h) * r, (b * f - c * e) * r,
                          B * r, (a * i - c * g) * r,  -(a * f - c * d) * r,
                          C * r, -(a * h - b * g) * r, (a * e - b * d) * r};
    std::memcpy(out, inv, sizeof inv);
}

// Compiles and links; 0 with error filled on failure.
GLuint build_program(const char* const* vertex, GLsizei nv, const char* const* fragment, GLsizei nf,
                     std::string* error)
{
    // Shared by the compile and link steps; GL cuts a longer log to fit and ends it with a zero.
    char log[512];
    auto compile = [&](GLenum kind, const char* const* parts, GLsizei n) -> GLuint {
        GLuint s = glCreateShader(kind);
        // With null lengths GL reads each part up to its terminating zero and joins them in order,
        // so the #version line has to stay in the first part.
        glShaderSource(s, n, parts, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            glGetShaderInfoLog(s, sizeof log, nullptr, log);
            if (error)
                *error = std::string("shader compile failed: ") + log;
            glDeleteShader(s);
            return 0;
        }
        return s;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, nv);
    // The fragment shader is not tried after a failed vertex shader, so error keeps the first
    // message.
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, nf) : 0;
    if (!fs) {
        // vs may be 0 here, which glDeleteShader ignores.
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is merely flagged by this and goes with its program, so both are released
    // whether the link worked or not.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        if (error)
            *error = std::string("shader link failed: ") + log;
        glDeleteProgram(program);
        return 0;
    }
    // In GL 3.3 a uniform is set on the program in use, so this one is made current for a moment
    // and the earlier one put back. Units 0 and 1 are those draw binds the stage textures to; a
    // sampler the compiler dropped has location -1 and is skipped.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_tex0"), 0);
    glUniform1i(glGetUniformLocation(program, "u_tex1"), 1);
    glUseProgram(GLuint(previous));
    return program;
}

// A factor outside the four listed becomes GL_ONE.
GLenum gl_blend(uint32_t b)
{
    switch (b) {
    case nuBlend_Zero: return GL_ZERO;
    case nuBlend_One: return GL_ONE;
    case nuBlend_SrcAlpha: return GL_SRC_ALPHA;
    case nuBlend_InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    }
    return GL_ONE;
}

class gl_texture : public nuTexture {
public:
    // A constructor has no result to return, so failure shows as name == 0, whether the base has
    // no pixels or GL refused the image; new_texture tests for it.
    gl_texture(nuRenderDevice& device, long w, long h) : nuTexture(device, w, h)
    {
        if (!pixels_)
            return;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Zero means that rows are as long as the image is wide, so pixels_ must be tightly
        // packed.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels_);
        // There is no level beyond 0; saying so makes the texture complete without mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            name = 0;
        }
    }
    // Deletes in whichever context is current on the calling thread, so that has to be the
    // device's own.
    ~gl_texture() override
    {
        if (name)
            glDeleteTextures(1, &name);
    }
    // Sends the whole image again into the existing storage. The bind changes the active unit's
    // texture, which does no harm because draw binds both stages afresh.
    void upload() override
    {
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width_), GLsizei(height_), GL_BGRA, GL_UNSIGNED_BYTE,
                        pixels_);
    }
    // Zero means that GL holds no texture; draw binds this name directly.
    GLuint name = 0;
};

class gl_buffer : public nuVertexBuffer {
public:
    // The vertex array object remembers the attribute layout and the buffer it reads from, so draw
    // has just vao to bind. As with textures, failure shows in the names being 0.
    gl_buffer(nuRenderDevice& device, long size) : nuVertexBuffer(device, size)
    {
        if (!data_)
            return;
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), data_, GL_DYNAMIC_DRAW);
        // Attribute numbers follow the layout locations in kVertexHead. The byte offsets are
        // position 0, normal 12 (after three floats), first coordinates 24, second 32 (after two
        // more), and they must agree with the members of nu_vertex.
        const GLsizei stride = sizeof(nu_vertex);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(24));
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(32));
        // Unbound so that later attribute calls cannot change this layout by accident.
        glBindVertexArray(0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteBuffers(1, &vbo);
            glDeleteVertexArrays(1, &vao);
            // Cleared so that the destructor does not delete the names a second time.
            vbo = vao = 0;
        }
    }
    ~gl_buffer() override
    {
        if (vbo)
            glDeleteBuffers(1, &vbo);
        if (vao)
            glDeleteVertexArrays(1, &vao);
    }
    // The array buffer binding is not part of a vertex array object, so binding here leaves the
    // recorded layouts alone. The size stays as allocated; the contents are replaced in full.
    void upload() override
    {
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(size_), data_);
    }
    GLuint vao = 0, vbo = 0;
};

// One GL context with its framebuffer, samplers and programs. The constructor touches neither EGL
// nor GL; init does that work, and the overrides then need the context to be current on the
// calling thread.
class gl_device : public nuRenderDevice {
public:
    gl_device(long w, long h) : nuRenderDevice(w, h) {}

    ~gl_device() override
    {
        // The context goes before the display is given back: once the count drops, ShutdownGL on
        // another thread may terminate the display.
        destroy();
        if (display_ != EGL_NO_DISPLAY)
            give_display();
    }

    void destroy()
    {
        // The GL objects and the pbuffer are made after the context, so without one there is
        // nothing to free.
        if (context_ == EGL_NO_CONTEXT)
            return;
        // The names mean something in this context alone. When it is not current here they are not
        // deleted one by one, since that would hit another context's objects; they go with the
        // context below.
        if (eglGetCurrentContext() == context_) {
            glDeleteProgram(program_);
            for (int i = 0; i < program_count_; ++i)
                if (programs_[i].program.name)
                    glDeleteProgram(programs_[i].program.name);
            glDeleteSamplers(nuMaxStages, samplers_);
            glDeleteFramebuffers(1, &fbo_);
            glDeleteRenderbuffers(1, &colour_);
            glDeleteRenderbuffers(1, &depth_);
            // EGL puts off destroying a context that is still current, so it is released first.
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(display_, context_);
        if (pbuffer_ != EGL_NO_SURFACE)
            eglDestroySurface(display_, pbuffer_);
        delete[] scratch_;
    }

    // Runs on the creating thread; fills error on failure.
    bool init(std::string& error)
    {
        // When there is no display, error carries the message of the first attempt, even if
        // another device made it.
        const egl_display d = take_display();
        if (d.display == EGL_NO_DISPLAY) {
            error = d.error;
            return false;
        }
        display_ = d.display;   // counted: given back by the destructor
        char text[200];
        // Reads the error before anything else can replace it, and returns false so that a failing
        // step can report and leave in one statement.
        auto egl_fail = [&](const char* step) {
            const EGLint e = eglGetError();
            std::snprintf(text, sizeof text, "%s failed: %s (0x%x)", step, egl_error_name(e), unsigned(e));
            error = text;
            return false;
        };
        // The bound API is a per-thread setting that starts as OpenGL ES; eglCreateContext below
        // would otherwise make a context of that kind.
        if (!eglBindAPI(EGL_OPENGL_API))
            return egl_fail("eglBindAPI");
        // A surface type of 0 asks for no kind of surface. Leaving the attribute out would ask for
        // window support, its default.
        const EGLint config_attribs[] = {EGL_SURFACE_TYPE, d.surfaceless ? 0 : EGL_PBUFFER_BIT,
                                         EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                         EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        // The call can succeed and still match nothing, so the number found is tested as well.
        if (!eglChooseConfig(display_, config_attribs, &config, 1, &n) || n < 1)
            return egl_fail("eglChooseConfig");
        const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                          EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attribs);
        if (context_ == EGL_NO_CONTEXT)
            return egl_fail("eglCreateContext (OpenGL 3.3 core)");
        if (!d.surfaceless) {
            // One pixel is enough: the surface is there to make the context current, while the
            // drawing goes to fbo_.
            const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            pbuffer_ = eglCreatePbufferSurface(display_, config, pbuffer_attribs);
            if (pbuffer_ == EGL_NO_SURFACE)
                return egl_fail("eglCreatePbufferSurface");
        }
        // On the surfaceless display pbuffer_ is still EGL_NO_SURFACE, and the context becomes
        // current without a surface.
        if (!eglMakeCurrent(display_, pbuffer_, pbuffer_, context_))
            return egl_fail("eglMakeCurrent");
        mark_current();
        // Can be asked once a context is current. The text is copied into renderer_, so
        // RendererName works whether or not the context is current.
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer_ = renderer ? renderer : "unknown";
        return init_gl(error);
    }

    const char* RendererName() const override { return renderer_.c_str(); }

protected:
    // Fails when init made no context, or when EGL refuses, for example because the context is
    // still current on another thread; done_current has to run there first.
    long make_current() override
    {
        if (context_ == EGL_NO_CONTEXT)
            return -1;
        if (!eglMakeCurrent(display_, pbuffer_, pbuffer_, context_)) {
            yTraceNote("nuRenderDevice::AcquireThread - eglMakeCurrent failed: %s\n", egl_error_name(eglGetError()));
            return -1;
        }
        return 0;
    }

    long done_current() override
    {
        // Passes the queued commands to the driver before the context leaves this thread.
        glFlush();
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? 0 : -1;
    }

    // The renderbuffers keep their names and so stay attached to fbo_; new storage has undefined
    // contents until it is cleared or drawn. The status check looks at the bound framebuffer and
    // so relies on fbo_ being bound.
    long resize_target(long w, long h) override
    {
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(w), GLsizei(h));
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, GLsizei(w), GLsizei(h));
        delete[] scratch_;
        // Four bytes a pixel in tight rows, as read_back fills it: 640 x 480 takes 1,228,800
        // bytes.
        scratch_ = new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4];
        if (!scratch_ || glGetError() != GL_NO_ERROR)
            return -1;
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 0 : -1;
    }

    nuTexture* new_texture(long w, long h) override
    {
        auto* t = new (std::nothrow) gl_texture(*this, w, h);
        // An object whose GL side failed is released here, so the caller gets either a usable
        // texture or null.
        if (t && !t->name) {
            t->Release();
            return nullptr;
        }
        return t;
    }

    nuVertexBuffer* new_vertex_buffer(long bytes) override
    {
        auto* b = new (std::nothrow) gl_buffer(*this, bytes);
        // A zero vbo covers both a missing data_ block and a GL failure.
        if (b && !b->vbo) {
            b->Release();
            return nullptr;
        }
        return b;
    }

    // Filtering and addressing live in sampler objects, one per stage, so the same texture can be
    // read differently by two stages. A filter other than linear becomes nearest, and an address
    // mode other than clamp becomes repeat.
    void sampler_changed(long s) override
    {
        const uint32_t* st = sampler_[s];
        auto filter = [](uint32_t f) { return f == nuTexF_Linear ? GL_LINEAR : GL_NEAREST; };
        auto address = [](uint32_t a) { return a == nuTAddress_Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
        glSamplerParameteri(samplers_[s], GL_TEXTURE_MIN_FILTER, filter(st[nuSamp_MinFilter]));
        glSamplerParameteri(samplers_[s], GL_TEXTURE_MAG_FILTER, filter(st[nuSamp_MagFilter]));
        glSamplerParameteri(samplers_[s], GL_TEXTURE_WRAP_S, address(st[nuSamp_AddressU]));
        glSamplerParameteri(samplers_[s], GL_TEXTURE_WRAP_T, address(st[nuSamp_AddressV]));
    }

    // Per frame: no allocation once each state met has its program.
    long draw(long start_vertex, long count) override
    {
        // The cast relies on stream_ having come from new_vertex_buffer, and on a stream being set
        // before the draw.
        auto* vb = static_cast<gl_buffer*>(stream_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, GLsizei(target_w_), GLsizei(target_h_));

        program_key key;
        // Zeroed as a whole because keys are compared byte by byte.
        std::memset(&key, 0, sizeof key);
        for (int s = 0; s < nuMaxStages; ++s) {
            key.color[s][0] = GLint(stage_[s][nuTSS_ColorOp]);
            key.color[s][1] = GLint(stage_[s][nuTSS_ColorArg1]);
            key.color[s][2] = GLint(stage_[s][nuTSS_ColorArg2]);
            key.alpha[s][0] = GLint(stage_[s][nuTSS_AlphaOp]);
            key.alpha[s][1] = GLint(stage_[s][nuTSS_AlphaArg1]);
            key.alpha[s][2] = GLint(stage_[s][nuTSS_AlphaArg2]);
            key.coord[s] = GLint(stage_[s][nuTSS_TexCoordIndex]);
            key.has_tex[s] = textures_[s] ? 1 : 0;
        }
        // Without blending the shader writes alpha 1, so an opaque draw leaves opaque pixels
        // whatever the textures hold.
        key.opaque = render_[nuRS_AlphaBlendEnable] != 0 ? 0 : 1;
        // The first draw with a new set of states compiles a shader here and takes longer than
        // those after it.
        const gl_program& program = program_for(key);
        glUseProgram(program.name);

        // Vectors are rows, so the transform applied first stands on the left: world, view,
        // projection.
        const nuMatrix wvp = nuMatrixMultiply(nuMatrixMultiply(world_, view_), projection_);
        // Uploaded without transposing: GL reads each row in memory as a column, which turns the
        // row-vector matrix into the column-vector one the shader multiplies with.
        glUniformMatrix4fv(program.u_wvp, 1, GL_FALSE, &wvp.m[0][0]);
        const nuColorValue base = lit_colour(), light = light_colour();
        glUniform4f(program.u_base, base.r, base.g, base.b, base.a);
        glUniform3f(program.u_light_colour, light.r, light.g, light.b);
        // The shader wants the direction towards the light, hence the signs. It is not
        // transformed, so it is taken to be in the space the normals reach after world and view.
        const nuVec3 to_light = nuVec3Normalize({-light_.direction.x, -light_.direction.y, -light_.direction.z});
        glUniform3f(program.u_to_light, to_light.x, to_light.y, to_light.z);
        float normal[9];
        normal_matrix(nuMatrixMultiply(world_, view_), normal);
        // normal_matrix writes rows, so here GL has to transpose.
        glUniformMatrix3fv(program.u_normal, 1, GL_TRUE, normal);
        // In a specialised program these are constants, not uniforms; the locations used here
        // belong to the general program.
        if (program.name == general_.name) {
            glUniform3iv(u_color_[0], 1, key.color[0]);
            glUniform3iv(u_alpha_[0], 1, key.alpha[0]);
            glUniform3iv(u_color_[1], 1, key.color[1]);
            glUniform3iv(u_alpha_[1], 1, key.alpha[1]);
            glUniform2i(u_coord_, key.coord[0], key.coord[1]);
            glUniform2i(u_has_tex_, key.has_tex[0], key.has_tex[1]);
            glUniform1i(u_opaque_, key.opaque);
        }
        for (int s = 0; s < nuMaxStages; ++s) {
            glActiveTexture(GLenum(GL_TEXTURE0 + s));
            // A stage without a texture gets 0, so nothing from an earlier draw stays bound;
            // has_tex is 0 for it too.
            glBindTexture(GL_TEXTURE_2D, textures_[s] ? static_cast<gl_texture*>(textures_[s])->name : 0);
        }

        const bool blend = key.opaque == 0;
        if (blend) {
            glEnable(GL_BLEND);
            // Alpha has factors of its own so that the target gathers coverage: 0.5 drawn over 0.5
            // gives 0.5 + 0.5 x 0.5 = 0.75. With source alpha and its inverse for colour, a
            // picture drawn over transparent black comes out multiplied by its alpha, which
            // read_back can undo.
            glBlendFuncSeparate(gl_blend(render_[nuRS_SrcBlend]), gl_blend(render_[nuRS_DestBlend]), GL_ONE,
                                GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glDisable(GL_BLEND);
        }
        // The picture is drawn upside down in GL window terms: Direct3D's clockwise is GL's
        // counter-clockwise.
        const uint32_t cull = render_[nuRS_CullMode];
        if (cull == nuCull_CW || cull == nuCull_CCW) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(cull == nuCull_CW ? GL_FRONT : GL_BACK);
        } else {
            glDisable(GL_CULL_FACE);
        }
        // Switching the depth test off in GL also stops depth writes, whatever the mask below
        // says. With it on, equal depth passes, so a later draw at the same depth covers an
        // earlier one.
        if (render_[nuRS_ZEnable]) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        glDepthMask(render_[nuRS_ZWriteEnable] ? GL_TRUE : GL_FALSE);

        glBindVertexArray(vb->vao);
        // start_vertex counts vertices but count is in triangles: a count of 2 draws 6 vertices.
        glDrawArrays(GL_TRIANGLES, GLint(start_vertex), GLsizei(count * 3));
        glBindVertexArray(0);
        return glGetError() == GL_NO_ERROR ? 0 : -1;
    }

    long clear(uint32_t flags, uint32_t argb, float z) override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, GLsizei(target_w_), GLsizei(target_h_));
        GLbitfield mask = 0;
        if (flags & nuClear_Target) {
            // The colour is packed with alpha in the top byte, then red, green, blue: 0x80FF0000
            // is full red with alpha 128 / 255, about 0.5.
            glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                         float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & nuClear_ZBuffer) {
            // glClear obeys the depth mask, and a draw with depth writes off leaves it closed. It
            // stays open afterwards, since draw sets it anew.
            glDepthMask(GL_TRUE);
            glClearDepth(z);
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        glClear(mask);
        // GL errors are not read here; they stay pending for the next glGetError, as init_gl makes
        // use of.
        return 0;
    }

    long read_back(void* dst, long stride, bool premultiplied) override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        uint8_t* out = static_cast<uint8_t*>(dst);
        // GL counts the row length in whole pixels, so it can write straight to dst if stride is a
        // multiple of 4: 2560 bytes become 640 pixels, while 2562 takes the way through scratch_.
        // The 4-byte alignment of dst is required as well.
        const bool direct = stride % 4 == 0 && (reinterpret_cast<uintptr_t>(dst) & 3) == 0;
        if (direct) {
            glPixelStorei(GL_PACK_ROW_LENGTH, GLint(stride / 4));
            glReadPixels(0, 0, GLsizei(target_w_), GLsizei(target_h_), GL_BGRA, GL_UNSIGNED_BYTE, dst);
            // Put back to tight rows, the setting the scratch path and later reads expect.
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glReadPixels(0, 0, GLsizei(target_w_), GLsizei(target_h_), GL_BGRA, GL_UNSIGNED_BYTE, scratch_);
            // Copies the pixels of a row and leaves the padding up to stride untouched.
            for (long y = 0; y < target_h_; ++y)
                std::memcpy(out + y * stride, scratch_ + y * target_w_ * 4, size_t(target_w_) * 4);
        }
        if (glGetError() != GL_NO_ERROR)
            return -1;
        // The target holds colour multiplied by alpha; this divides it out in the caller's buffer,
        // not in the framebuffer.
        if (!premultiplied) {
            for (long y = 0; y < target_h_; ++y) {
                uint8_t* p = out + y * stride;
                for (long x = 0; x < target_w_; ++x, p += 4) {
                    const unsigned a = p[3];
                    // Alpha 0 would divide by zero, and at 255 the division changes nothing.
                    if (a == 0 || a == 255)
                        continue;
                    for (int c = 0; c < 3; ++c) {
                        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128
                        // = 128. A colour larger than its alpha overshoots, such as 200 at alpha
                        // 100, which gives 510 and is cut to 255.
                        const unsigned v = (p[c] * 255u + a / 2) / a;
                        p[c] = uint8_t(v > 255 ? 255 : v);
                    }
                }
            }
        }
        return 0;
    }

private:
    // Needs the context current. The general program comes first because program_for falls back on
    // it; without it the device cannot work. What was made before a failure is freed by the
    // destructor.
    bool init_gl(std::string& error)
    {
        const char* vertex[] = {kVertexHead, kVertexUniforms, kVertexBody};
        const char* fragment[] = {kFragmentHead, kFragmentUniforms, kFragmentBody};
        program_ = build_program(vertex, 3, fragment, 3, &error);
        if (!program_)
            return false;
        glUseProgram(program_);
        general_.name = program_;
        general_.locate();
        u_coord_ = glGetUniformLocation(program_, "u_coord");
        u_color_[0] = glGetUniformLocation(program_, "u_color0");
        u_alpha_[0] = glGetUniformLocation(program_, "u_alpha0");
        u_color_[1] = glGetUniformLocation(program_, "u_color1");
        u_alpha_[1] = glGetUniformLocation(program_, "u_alpha1");
        u_has_tex_ = glGetUniformLocation(program_, "u_has_tex");
        u_opaque_ = glGetUniformLocation(program_, "u_opaque");

        glGenSamplers(nuMaxStages, samplers_);
        for (int s = 0; s < nuMaxStages; ++s) {
            // Bound once to the unit of its stage and left there; draw changes the textures alone.
            glBindSampler(GLuint(s), samplers_[s]);
            sampler_changed(s);
        }
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &colour_);
        glGenRenderbuffers(1, &depth_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 1, 1);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        // Replaces the 1 x 1 storage with the real size and tests the framebuffer, so both
        // attachments and the binding of fbo_ have to come before it.
        if (resize_target(target_w_, target_h_) != 0) {
            error = "render target (framebuffer) could not be made";
            return false;
        }
        // Fresh storage has undefined contents, so the first picture starts from transparent black
        // and the farthest depth.
        clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
        // The comma expression stores the message and yields false.
        return glGetError() == GL_NO_ERROR || (error = "GL error after set-up", false);
    }

    // The program specialised on the key, made at its first draw; the general program when the
    // table is full or the specialised one does not build.
    const gl_program& program_for(const program_key& key)
    {
        // An entry with name 0 is a build that failed. It stays in the table so that the same
        // states go straight to the general program and are not compiled again at each draw.
        for (int i = 0; i < program_count_; ++i)
            if (programs_[i].key == key)
                return programs_[i].program.name ? programs_[i].program : general_;
        // Entries are not replaced: after 16 different keys, a new one is drawn with the general
        // program.
        if (program_count_ == kMaxPrograms)
            return general_;
        // Large enough for the longest integers: with 11 characters for each number the texts come
        // to 55 and 367 characters.
        char vstate[96], fstate[512];
        std::snprintf(vstate, sizeof vstate, "const ivec2 u_coord = ivec2(%d, %d);\n", key.coord[0], key.coord[1]);
        std::snprintf(fstate, sizeof fstate,
                      "const ivec3 u_color0 = ivec3(%d, %d, %d);\n"
                      "const ivec3 u_alpha0 = ivec3(%d, %d, %d);\n"
                      "const ivec3 u_color1 = ivec3(%d, %d, %d);\n"
                      "const ivec3 u_alpha1 = ivec3(%d, %d, %d);\n"
                      "const ivec2 u_has_tex = ivec2(%d, %d);\n"
                      "const int u_opaque = %d;\n",
                      key.color[0][0], key.color[0][1], key.color[0][2], key.alpha[0][0], key.alpha[0][1],
                      key.alpha[0][2], key.color[1][0], key.color[1][1], key.color[1][2], key.alpha[1][0],
                      key.alpha[1][1], key.alpha[1][2], key.has_tex[0], key.has_tex[1], key.opaque);
        const char* vertex[] = {kVertexHead, vstate, kVertexBody};
        const char* fragment[] = {kFragmentHead, fstate, kFragmentBody};
        std::string error;
        // The slot is taken before the build, so a failure is remembered as well. The table is a
        // fixed array, so references handed out stay valid as it fills.
        cached_program& entry = programs_[program_count_++];
        entry.key = key;
        entry.program = gl_program{};
        entry.program.name = build_program(vertex, 3, fragment, 3, &error);
        if (!entry.program.name) {
            yTraceNote("nuRenderDevice - specialised shader not made, the general one draws: %s\n", error.c_str());
            return general_;
        }
        entry.program.locate();
        return entry.program;
    }

    // One set of states and the program built for it, whose name is 0 if the build failed.
    struct cached_program {
        program_key key;
        gl_program program;
    };
    static constexpr int kMaxPrograms = 16;

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    // Stays EGL_NO_SURFACE on the surfaceless display.
    EGLSurface pbuffer_ = EGL_NO_SURFACE;
    std::string renderer_;
    // program_ is the same name as general_.name and is deleted through this member.
    GLuint program_ = 0, fbo_ = 0, colour_ = 0, depth_ = 0;
    GLuint samplers_[nuMaxStages] = {};
    gl_program general_;
    cached_program programs_[kMaxPrograms] = {};
    int program_count_ = 0;
    // Locations in the general program, which is the one that has these uniforms.
    GLint u_coord_ = -1, u_has_tex_ = -1, u_opaque_ = -1;
    GLint u_color_[nuMaxStages] = {-1, -1}, u_alpha_[nuMaxStages] = {-1, -1};
    // Tightly packed copy of the target for read_back, remade by resize_target and owned by the
    // device.
    uint8_t* scratch_ = nullptr;
};

}  // namespace

// Returns 0 when the display is gone or was not there to begin with, and -1, changing nothing,
// while a device still holds it.
long nuRenderDevice::ShutdownGL()
{
    std::lock_guard<std::mutex> hold(display_lock);
    if (shared.devices > 0) {
        yTraceNote("nuRenderDevice::ShutdownGL - %ld devices still live: the display stays\n", shared.devices);
        return -1;
    }
    if (shared.display != EGL_NO_DISPLAY) {
#if defined(__SANITIZE_ADDRESS__)
        // Has to come before eglTerminate, which may unload the drivers it looks for.
        keep_gl_drivers_loaded();
#endif
        eglTerminate(shared.display);
        eglReleaseThread();
    }
    // Also clears tried and error, so the next device starts with a new attempt at the display.
    shared = egl_display();
    return 0;
}

// On success the caller owns the device, whose context is current on this thread. On failure *out
// is null, the reason goes to the trace, and error gets it too if given; on success error is left
// alone.
long nuRenderDevice::CreateGL(long width, long height, nuRenderDevice** out, yString* error)
{
    if (!out)
        return -1;
    *out = nullptr;
    std::string message;
    if (width < 1 || height < 1 || width > nuMaxTextureSize || height > nuMaxTextureSize) {
        message = "target size out of range";
    } else if (auto* d = new (std::nothrow) gl_device(width, height)) {
        if (d->init(message)) {
            *out = d;
            return 0;
        }
        // The destructor undoes whatever init had managed, including the count on the display;
        // message is a separate string and outlives the device.
        d->Release();
    } else {
        message = "out of memory";
    }
    yTraceNote("nuRenderDevice::CreateGL - %s\n", message.c_str());
    if (error)
        *error = yString(message.c_str());
    return -1;
}
