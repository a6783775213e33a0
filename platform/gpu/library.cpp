/*
 * Compiles kernel source into a shader object once per library, then links it with a small
 * generated main() for each pipeline requested. GL work is passed as a lambda to the device core's
 * call(), and an empty result from that is reported as a shut-down device. Text checks on the
 * kernel name come first, so an unknown name fails without touching GL. Libraries and pipelines
 * hold the core by shared pointer and hand their GL objects back to it when destroyed.
 */
#include "gpu/library.h"

#include <cctype>
#include <vector>

#include "gpu/device.h"
#include "gpu/device_core.h"

#include "core/check.h"

namespace tarn::gpu {

namespace {

// Threadgroups of 16 x 16: on llvmpipe one group is one task of its thread
// pool, looped in SIMD rows of 8 or 16 lanes.
constexpr int kExecutionWidth = 16;
// Must be a multiple of the execution width: 256 / 16 gives 16 rows, hence groups of 16 x 16.
constexpr int kMaxThreads = 256;

// GL counts the terminating NUL in the log length, so it lands in the string and is trimmed off
// with trailing newlines. A length of zero gives an empty log.
std::string shaderLog(GlFunctions& gl, GLuint shader) {
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) gl.GetShaderInfoLog(shader, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

std::string programLog(GlFunctions& gl, GLuint program) {
    GLint length = 0;
    gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) gl.GetProgramInfoLog(program, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Compiles one compute-shader unit; 0 and the log on failure.
GLuint compileUnit(GlFunctions& gl, const std::string& text, std::string& log) {
    GLuint shader = gl.CreateShader(GL_COMPUTE_SHADER);
    const char* src = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    gl.ShaderSource(shader, 1, &src, &length);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // The log must be read before the shader is deleted. After a failure the caller has nothing to
    // release.
    if (ok != GL_TRUE) {
        log = shaderLog(gl, shader);
        if (log.empty()) log = "compile failed";
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

// The cast matters: isalnum is undefined for negative char values, which non-ASCII bytes can be.
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skipSpace(const std::string& s, std::size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// The library's own "#version" line, so both units of a pipeline agree.
std::string versionLine(const std::string& source) {
    const std::size_t at = source.find("#version");
    // Accepted only when nothing but white space precedes it. For "\n#version 450\n" the match is
    // at 1 and the newline at 13, so 12 characters are returned. With no newline, substr stops at
    // the end of the text.
    if (at != std::string::npos && source.find_first_not_of(" \t\r\n") == at) {
        return source.substr(at, source.find('\n', at) - at);
    }
    return "#version 430 core";
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!isIdentChar(c)) return false;
    return true;
}

// Finds "void <name>(" [void] ")" "{" as whole tokens.
bool definesKernel(const std::string& source, const std::string& name) {
    // For "void blur(void) {" and the name "blur", the match is at 5 and the backward scan stops
    // at 4, right after "void". In "void blur2()" the character after the match is part of an
    // identifier, so the search moves on.
    for (std::size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
        if (at > 0 && isIdentChar(source[at - 1])) continue;
        std::size_t i = at + name.size();
        if (i < source.size() && isIdentChar(source[i])) continue;
        // Preceded by "void" and white space.
        std::size_t j = at;
        while (j > 0 && std::isspace(static_cast<unsigned char>(source[j - 1]))) --j;
        // j == at means no space before the name, as in "voidblur". The last test rejects longer
        // words that end in "void".
        if (j == at || j < 4 || source.compare(j - 4, 4, "void") != 0 || (j > 4 && isIdentChar(source[j - 5])))
            continue;
        i = skipSpace(source, i);
        if (i >= source.size() || source[i] != '(') continue;
        i = skipSpace(source, i + 1);
        if (source.compare(i, 4, "void") == 0) i = skipSpace(source, i + 4);
        if (i >= source.size() || source[i] != ')') continue;
        i = skipSpace(source, i + 1);
        // Requiring the brace skips prototypes, which end in a semicolon.
        if (i < source.size() && source[i] == '{') return true;
    }
    return false;
}

} // namespace

// The source may lack main() because GLSL demands one only at link time.
Expected<LibraryRef, GpuError> Device::makeLibrary(const std::string& source) {
    auto core = core_;
    struct Compiled {
        GLuint shader = 0;
        std::string log;
    };
    // The lambda captures locals by reference, so it has to finish before call() returns.
    auto compiled = core->call([&]() -> Compiled {
        Compiled c;
        c.shader = compileUnit(core->gl, source, c.log);
        if (c.shader) core->track(detail::GlObjectKind::shader, c.shader);
        return c;
    });
    if (!compiled) return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    if (compiled->shader == 0) return unexpected(GpuError{GpuError::Kind::compileFailed, compiled->log});
    return LibraryRef(new Library(core, compiled->shader, source));
}

Library::~Library() { core_->release(detail::GlObjectKind::shader, shader_); }

// The identifier test runs first, which also guarantees that a name pasted into the generated
// main() is a single word.
bool Library::hasFunction(const std::string& name) const { return isIdentifier(name) && definesKernel(source_, name); }

Expected<ComputePipelineRef, GpuError> Library::makeComputePipeline(const std::string& function) {
    if (!hasFunction(function))
        return unexpected(GpuError{GpuError::Kind::functionMissing, "no kernel named " + function});
    // The prototype lets main() call a kernel whose body is in the other unit; the linker joins
    // them.
    const std::string entry = versionLine(source_) + "\nlayout(local_size_x = " + std::to_string(kExecutionWidth) +
                              ", local_size_y = " + std::to_string(kMaxThreads / kExecutionWidth) + ") in;\nvoid " +
                              function + "();\nvoid main() { " + function + "(); }\n";
    auto core = core_;
    struct Linked {
        GLuint program = 0;
        std::string log;
    };
    auto linked = core->call([&]() -> Linked {
        auto& gl = core->gl;
        Linked l;
        GLuint main = compileUnit(gl, entry, l.log);
        // A failure here leaves program at 0 with the compiler log, so it is reported as
        // linkFailed too.
        if (!main) return l;
        GLuint program = gl.CreateProgram();
        gl.AttachShader(program, shader_);
        gl.AttachShader(program, main);
        gl.LinkProgram(program);
        // The linked program keeps its own executable, so both units can be detached. The
        // library's shader stays alive for further pipelines; the generated one is deleted.
        gl.DetachShader(program, shader_);
        gl.DetachShader(program, main);
        gl.DeleteShader(main);
        GLint ok = GL_FALSE;
        gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            l.log = programLog(gl, program);
            if (l.log.empty()) l.log = "link failed";
            gl.DeleteProgram(program);
            return l;
        }
        core->track(detail::GlObjectKind::program, program);
        l.program = program;
        return l;
    });
    if (!linked) return unexpected(GpuError{GpuError::Kind::deviceUnavailable, "device is shut down"});
    if (linked->program == 0) return unexpected(GpuError{GpuError::Kind::linkFailed, linked->log});
    // Uses new because the constructor is private and make_shared could not reach it.
    return ComputePipelineRef(new ComputePipeline(core, linked->program, function, kExecutionWidth, kMaxThreads));
}

// Needs only the core, so a pipeline may outlive the library that made it.
ComputePipeline::~ComputePipeline() { core_->release(detail::GlObjectKind::program, program_); }

std::uint64_t ComputePipeline::deviceRegistryId() const { return core_->registryId; }

unsigned ComputePipeline::glName() const {
    TARN_DCHECK(core_->onGpuThread());
    return program_;
}

} // namespace tarn::gpu
