#include "media/confined_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace tarn::media {

namespace {

constexpr int kIoBuffer = 64 * 1024;
// Far above a decoded audio frame or a video picture of the largest size we take (8192², 4 bytes a pixel).
constexpr std::size_t kMaxFfmpegAllocation = std::size_t{512} << 20;

struct FdCursor {
    int fd = -1;
    std::int64_t pos = 0;
};

int confinedRead(void* opaque, std::uint8_t* buf, int size) {
    auto* c = static_cast<FdCursor*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(c->fd, buf, static_cast<std::size_t>(size), c->pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        c->pos += n;
        return static_cast<int>(n);
    }
}

std::int64_t confinedSeek(void* opaque, std::int64_t offset, int whence) {
    auto* c = static_cast<FdCursor*>(opaque);
    struct stat st {};
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return ::fstat(c->fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    case SEEK_SET: break;
    case SEEK_CUR: offset += c->pos; break;
    case SEEK_END:
        if (::fstat(c->fd, &st) != 0) return AVERROR(errno);
        offset += st.st_size;
        break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    c->pos = offset;
    return offset;
}

// Every nested open is refused: a demuxer that would read another file fails instead.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct ConfinedIoFree {
    void operator()(AVIOContext* io) const {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct ConfinedFormatFree {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

} // namespace

struct ConfinedInput::Impl {
    FdCursor cursor;
    std::unique_ptr<AVIOContext, ConfinedIoFree> io;
    // Declared last: closed before the I/O context it reads through.
    std::unique_ptr<AVFormatContext, ConfinedFormatFree> format;
};

ConfinedInput::ConfinedInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConfinedInput::~ConfinedInput() = default;

AVFormatContext* ConfinedInput::format() const { return impl_->format.get(); }

Expected<std::unique_ptr<ConfinedInput>, int> ConfinedInput::open(int fd, std::string_view demuxers) {
    // A 600-byte WAV may claim a 2 GB metadata item that FFmpeg allocates and
    // clears whole: no single FFmpeg allocation in this process may exceed this.
    static std::once_flag capped;
    std::call_once(capped, [] { av_max_alloc(kMaxFfmpegAllocation); });
    auto m = std::make_unique<Impl>();
    m->cursor.fd = fd;
    auto* buf = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buf) return unexpected(AVERROR(ENOMEM));
    m->io.reset(avio_alloc_context(buf, kIoBuffer, 0, &m->cursor, confinedRead, nullptr, confinedSeek));
    if (!m->io) {
        av_free(buf);
        return unexpected(AVERROR(ENOMEM));
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return unexpected(AVERROR(ENOMEM));
    fmt->pb = m->io.get();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = refuseNestedOpen;
    const std::string allowed(demuxers);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", allowed.c_str(), 0);
    av_dict_set(&opts, "protocol_whitelist", "none", 0);
    av_dict_set(&opts, "enable_drefs", "0", 0);
    av_dict_set(&opts, "use_absolute_path", "0", 0);
    const int rc = avformat_open_input(&fmt, nullptr, nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return unexpected(rc); // fmt is freed on failure
    m->format.reset(fmt);
    return std::unique_ptr<ConfinedInput>(new ConfinedInput(std::move(m)));
}

} // namespace tarn::media
