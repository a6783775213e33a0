/*
 * Sends a byte range of a local file with PUT and fetches a URL into a local file, both over HTTPS
 * bound to a pin. A prepare step checks the arguments and opens the files before any request is
 * made; the request then runs either blocking or through LanCore with a completion. Requests carry
 * bare descriptor numbers, so whatever owns those descriptors must outlive the request. Uploads
 * read the source or a staged copy of the range, while downloads fill a hidden temporary file that
 * is renamed into place. Owners delete their temporary files, and two sweeps remove those a killed
 * process left.
 */
#include "lan/lan_transfers.h"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "core/app_paths.h"
#include "core/file_url.h"
#include "lan/lan_pin.h"
#include "lan/lan_url.h"

namespace tarn::lan {

namespace {

// The outside-the-folders error is recognised by its exact sentence, so this text must match the
// one produced by the path code; otherwise that case would be reported as kIo instead of as an
// invalid argument.
LanFailure pathFailure(const Error& e, std::string_view what) {
    if (e.message == "Cesta leží mimo složky aplikace.") return invalidArgument(msg::kOutsidePath);
    // The folders' own sentence goes on after a colon.
    std::string why = e.message;
    // Only an ASCII capital is lowered. A sentence that starts with an accented letter begins with
    // a multi-byte UTF-8 sequence and must stay as it is.
    if (!why.empty() && why.front() >= 'A' && why.front() <= 'Z')
        why.front() = static_cast<char>(why.front() - 'A' + 'a');
    return failure(kIo, std::string(what) + ": " + why);
}

// Builds an upper-case version 4 UUID plus the suffix, or returns an empty string when no random
// bytes can be had. isDownloadLeftover checks this exact shape, so the two must change together.
std::string randomName(std::string_view suffix) {
    unsigned char bytes[16];
    if (gnutls_rnd(GNUTLS_RND_NONCE, bytes, sizeof bytes) < 0) return {};
    // Sets the UUID version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xC7 in byte 8
    // becomes 0x87.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out + std::string(suffix);
}

// The decoded path of an absolute path or file:// URL.
std::filesystem::path localPath(std::string_view text) {
    // A plain path is not percent-decoded, so "%41" in it stays three characters.
    if (!text.empty() && text.front() == '/') return std::filesystem::path(std::string(text)).lexically_normal();
    std::string_view rest = text.substr(5); // "file:"
    while (rest.size() > 1 && rest.substr(0, 2) == "//") rest.remove_prefix(2);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(slash);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A "%" without two hex digits after it is kept literally, so stoi below only sees valid
        // hex.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    return std::filesystem::path(decoded).lexically_normal();
}

} // namespace

LanResult<std::filesystem::path> partFolder() {
    // Both levels are ensured on each call, parent first, so a folder deleted in the meantime
    // comes back.
    auto tmp = AppPaths::caches() / "tmp";
    if (auto ok = ensurePrivateDirectory(tmp); !ok) return unexpected(failure(kIo, msg::kNoTemporary));
    auto folder = tmp / "tarn-lan";
    if (auto ok = ensurePrivateDirectory(folder); !ok) return unexpected(failure(kIo, msg::kNoTemporary));
    return folder;
}

void sweepPartFolder(std::filesystem::file_time_type now) {
    auto folder = partFolder();
    if (!folder) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        auto modified = it->last_write_time(entryError);
        // The age must exceed 24 hours, and a file whose time can't be read is kept.
        if (!entryError && now - modified > std::chrono::hours(24)) std::filesystem::remove(it->path(), entryError);
    }
}

namespace {
constexpr std::string_view kDownloadSuffix = ".tarn-lan-download";

bool isDownloadLeftover(const std::string& name) {
    // "." + randomName(kDownloadSuffix): a dot, 36 characters of UUID, the suffix.
    if (name.size() != 1 + 36 + kDownloadSuffix.size() || name.front() != '.') return false;
    if (name.compare(37, kDownloadSuffix.size(), kDownloadSuffix) != 0) return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = name[i];
        // The dashes sit one place later than in a bare UUID (8, 13, 18, 23) because of the
        // leading dot.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}
} // namespace

void sweepDownloadLeftovers(std::filesystem::file_time_type now) {
    namespace fs = std::filesystem;
    std::vector<fs::path> roots{AppPaths::caches(), AppPaths::data()};
    if (auto group = AppPaths::appGroup()) roots.push_back(*group);
    if (auto tmp = AppPaths::temporary()) roots.push_back(*tmp);
    for (const auto& root : roots) {
        // The error code is fresh for each root, so a folder that is missing or fails midway ends
        // only its own walk.
        std::error_code ec;
        // Links are not followed: only what lies in our own folders.
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (!isDownloadLeftover(it->path().filename().string())) continue;
            std::error_code entryError;
            if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
            auto modified = it->last_write_time(entryError);
            // The age counts from the last write, not from creation, so a long download that is
            // still receiving data is not taken for a leftover.
            if (!entryError && now - modified > std::chrono::minutes(10)) fs::remove(it->path(), entryError);
        }
    }
}

// A moved-from path has no guaranteed value, so it is cleared by hand; otherwise the old object's
// destructor could unlink the file the new one now owns.
StagedPart::StagedPart(StagedPart&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), reads_(other.reads_) {
    other.path_.clear();
}

StagedPart::~StagedPart() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

// The range must not be negative. A length of 0 skips the loop and gives an empty part file.
LanResult<StagedPart> StagedPart::stage(int sourceFd, const ChunkRange& range) {
    auto folder = partFolder();
    if (!folder) return unexpected(folder.error());
    StagedPart part;
    std::string name = randomName(".part");
    if (name.empty()) return unexpected(failure(kIo, msg::kNoTemporary));
    auto path = *folder / name;
    // O_EXCL refuses a name that already exists, and read access is needed because the upload
    // reads the part back through this same descriptor.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(failure(kIo, msg::kNoTemporary));
    // The part takes over the descriptor and path at once, so each early return below closes and
    // deletes the file.
    part.fd_ = fd;
    part.path_ = path;
    std::vector<char> buffer(std::min<std::int64_t>(range.length, kStagingReadSize));
    std::int64_t done = 0;
    while (done < range.length) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.length - done, kStagingReadSize));
        // pread takes its own offset and leaves the source's file position alone. A range of 3.5
        // MiB takes three full reads and one of 524288 bytes, if none comes back short.
        ssize_t r = ::pread(sourceFd, buffer.data(), want, range.offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return unexpected(ioFailure(msg::kStagingFailed, part.path_, errno));
        // End of file before the range is full means the source is shorter than the range, perhaps
        // cut since its size was checked.
        if (r == 0) return unexpected(failure(kIo, msg::kSourceShort));
        ++part.reads_;
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the rest is offered again. A result of 0 sets
        // no errno, hence EIO.
        while (written < static_cast<std::size_t>(r)) {
            ssize_t w = ::write(fd, buffer.data() + written, static_cast<std::size_t>(r) - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return unexpected(ioFailure(msg::kStagingFailed, part.path_, w < 0 ? errno : EIO));
            written += static_cast<std::size_t>(w);
        }
        done += r;
    }
    return part;
}

// Checks that need no file come first, then the file is opened and the range compared with its
// real size. Size and data come from the same descriptor, so replacing the file at that path in
// between can't mix two files.
LanResult<PreparedUpload> prepareUpload(std::string_view url, std::string_view fileUri, ChunkRange range,
                                        const HeaderList& headers, std::string_view pinText,
                                        ProgressCallback onProgress) {
    auto pin = LanPin::parse(pinText);
    if (!pin) return unexpected(pin.error());
    auto checkedUrl = checkHttpsUrl(url);
    if (!checkedUrl) return unexpected(checkedUrl.error());
    auto local = checkLocalFile(fileUri);
    if (!local) return unexpected(local.error());
    if (auto ok = checkChunkSigns(range); !ok) return unexpected(ok.error());
    auto source = openConfined(*local, ConfinedOpen::ReadFile);
    if (!source) return unexpected(pathFailure(source.error(), msg::kCannotOpen));
    struct stat st {};
    if (::fstat(source->fd.get(), &st) != 0) return unexpected(ioFailure(msg::kCannotOpen, source->path, errno));
    if (!S_ISREG(st.st_mode)) return unexpected(failure(kIo, msg::kUnknownSize));
    if (auto ok = checkChunkInFile(range, st.st_size); !ok) return unexpected(ok.error());
    auto lines = uploadHeaders(headers, range.length);
    if (!lines) return unexpected(lines.error());

    PreparedUpload prepared;
    prepared.pin = std::move(*pin);
    PinnedRequest& request = prepared.request;
    request.url = *checkedUrl;
    request.method = "PUT";
    request.headers = std::move(*lines);
    request.maxBody = kUploadBodyLimit;
    request.idleSeconds = kIdleSeconds;
    request.onProgress = std::move(onProgress);
    // A whole file is sent straight from the source, which saves a copy; any other range is staged
    // first.
    if (isWholeFile(range, st.st_size)) {
        request.upload = UploadBody{source->fd.get(), 0, range.length};
    } else {
        auto staged = StagedPart::stage(source->fd.get(), range);
        if (!staged) return unexpected(staged.error());
        prepared.part = std::make_shared<StagedPart>(std::move(*staged));
        request.upload = UploadBody{prepared.part->fd(), 0, range.length};
    }
    // Moving the descriptor into shared ownership keeps it open under the number already stored in
    // the request.
    prepared.source = std::make_shared<FileDescriptor>(std::move(source->fd));
    return prepared;
}

LanResult<LanHTTPResult> uploadChunk(std::string_view url, std::string_view fileUri, ChunkRange range,
                                     const HeaderList& headers, std::string_view pinText, ProgressCallback onProgress) {
    auto prepared = prepareUpload(url, fileUri, range, headers, pinText, std::move(onProgress));
    if (!prepared) return unexpected(prepared.error());
    // The prepared object lives until the call returns, which keeps the descriptors open; after
    // that the part file is deleted.
    return performPinned(prepared->request, prepared->pin);
}

void uploadChunk(LanCore& core, const std::string& transferId, std::string_view url, std::string_view fileUri,
                 ChunkRange range, const HeaderList& headers, std::string_view pin, ProgressCallback onProgress,
                 LanCore::Completion done) {
    auto prepared = prepareUpload(url, fileUri, range, headers, pin, std::move(onProgress));
    if (!prepared) return done(unexpected(prepared.error()));
    // The source and the part file stay open until the request is over.
    auto keep = std::make_pair(prepared->source, prepared->part);
    // The shared pointers travel in the completion, so dropping it releases the source and deletes
    // the part file.
    core.perform(std::move(prepared->request), prepared->pin, transferId,
                 [keep = std::move(keep), done = std::move(done)](LanResult<LanHTTPResult> result) mutable {
                     done(std::move(result));
                 });
}

// Owns the temporary file of one download. The destructor's body runs before the members are
// destroyed, so the folder descriptor is still open for unlinkat; nothing is unlinked if the file
// was never created.
struct DownloadTarget {
    ConfinedFile folder;
    std::string name;
    std::string tempName;
    FileDescriptor temp;
    bool keep = false;
    ~DownloadTarget() {
        if (!keep && temp) ::unlinkat(folder.fd.get(), tempName.c_str(), 0);
    }
};

LanResult<PreparedDownload> prepareDownload(std::string_view url, std::string_view destination,
                                            std::string_view pinText, ProgressCallback onProgress) {
    auto pin = LanPin::parse(pinText);
    if (!pin) return unexpected(pin.error());
    auto checkedUrl = checkHttpsUrl(url);
    if (!checkedUrl) return unexpected(checkedUrl.error());
    auto local = checkLocalFile(destination);
    if (!local) return unexpected(local.error());
    auto path = localPath(*local);
    auto name = path.filename().string();
    // A path ending in a slash has an empty file name and is refused, since a download needs a
    // file to write.
    if (name.empty() || name == "." || name == "..") return unexpected(invalidArgument(msg::kFilePath));
    // Only the folder is opened, and created if needed; the later steps work relative to its
    // descriptor, so they stay in that folder even if its path changes.
    auto folder = openConfined(path.parent_path().string(), ConfinedOpen::CreateDirectory);
    if (!folder) return unexpected(pathFailure(folder.error(), msg::kStoreFailed));

    // Written beside the destination and renamed over it only when complete.
    auto target = std::make_shared<DownloadTarget>();
    target->folder = std::move(*folder);
    target->name = name;
    target->tempName = "." + randomName(kDownloadSuffix);
    auto temp = createFileIn(target->folder.fd, target->tempName);
    if (!temp) return unexpected(pathFailure(temp.error(), msg::kStoreFailed));
    target->temp = std::move(*temp);

    std::int64_t cap = kDownloadCap;
    struct statvfs vfs {};
    if (::fstatvfs(target->folder.fd.get(), &vfs) == 0) {
        auto freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
        // The body may take what is free on the destination's file system less 512 MiB, up to 64
        // GiB. With 10 GiB free the cap is 9.5 GiB; with 300 MiB free it is 0. If the free space
        // can't be read, 64 GiB alone applies.
        cap = std::min(cap, std::max<std::int64_t>(0, freeBytes - kDownloadKeepFree));
    }

    PreparedDownload prepared;
    prepared.pin = std::move(*pin);
    prepared.request.url = *checkedUrl;
    prepared.request.idleSeconds = kIdleSeconds;
    prepared.request.download = DownloadSink{target->temp.get(), cap};
    prepared.request.onProgress = std::move(onProgress);
    prepared.target = std::move(target);
    return prepared;
}

LanResult<LanHTTPResult> completeDownload(DownloadTarget& target, LanResult<LanHTTPResult> result) {
    // A failed transfer or a status such as 404 leaves keep false, so the temporary file goes with
    // the target and an existing destination is untouched.
    if (!result) return result;
    if (result->status < 200 || result->status > 299) return result;
    const int dir = target.folder.fd.get();
    // The data is flushed before the rename, so that after a crash the final name doesn't stand
    // for unwritten content. Source and destination share a folder, which lets the rename replace
    // an old file in one step.
    if (::fsync(target.temp.get()) != 0 || ::renameat(dir, target.tempName.c_str(), dir, target.name.c_str()) != 0)
        return unexpected(ioFailure(msg::kStoreFailed, target.folder.path / target.name, errno));
    target.keep = true;
    result->fileURL = fileUrl(target.folder.path / target.name);
    return result;
}

LanResult<LanHTTPResult> download(std::string_view url, std::string_view destination, std::string_view pinText,
                                  ProgressCallback onProgress) {
    auto prepared = prepareDownload(url, destination, pinText, std::move(onProgress));
    if (!prepared) return unexpected(prepared.error());
    return completeDownload(*prepared->target, performPinned(prepared->request, prepared->pin));
}

void download(LanCore& core, const std::string& transferId, std::string_view url, std::string_view destination,
              std::string_view pin, ProgressCallback onProgress, LanCore::Completion done) {
    auto prepared = prepareDownload(url, destination, pin, std::move(onProgress));
    if (!prepared) return done(unexpected(prepared.error()));
    // The lambda shares the target, so the descriptor in the request stays open until the
    // completion has stored or dropped the file. The fsync and rename thus run on the thread that
    // delivers the result.
    core.perform(std::move(prepared->request), prepared->pin, transferId,
                 [target = prepared->target, done = std::move(done)](LanResult<LanHTTPResult> result) {
                     done(completeDownload(*target, std::move(result)));
                 });
}

} // namespace tarn::lan
