/*
 * Runs a pick in two stages. On the main thread the picker is shown and its one pending promise
 * kept; the chosen files then go to a copy pool, which copies each into the caches folder and
 * reads its size and GPS data from the copy. Progress and the final answer are posted back to the
 * main queue in order. A shared helper links the stages, and the module's destructor clears it so
 * that late tasks do not touch a destroyed module.
 */
#include "services/photo_picker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>

#include <libexif/exif-data.h>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"

namespace tarn::services {

// Shared by the module and the tasks it starts, so it may outlive the module; a null member then
// tells a task that the module is gone.
struct TarnPhotoPickerModule::Helper {
    // Main thread only.
    std::function<void(const Json&)> onProgress;
    // Set from the moment the picker is shown until it answers. Copying no longer counts as busy,
    // so a new pick may start meanwhile.
    std::optional<host::Promise> promise;
    // Borrowed from the module, which owns the pool.
    ThreadPool* copies = nullptr;
};

namespace {

struct PhotoExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Degrees from the three rationals (degrees, minutes, seconds) of a GPS position.
std::optional<double> photoGpsDegrees(ExifEntry* e, ExifByteOrder order) {
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || !e->data) return std::nullopt;
    double value = 0, scale = 1;
    // `scale` runs 1, 60, 3600: 50/1, 6/1, 36/1 gives 50 + 6/60 + 36/3600 = 50.11. An entry with
    // fewer parts uses those it has.
    for (unsigned long i = 0; i < std::min<unsigned long>(e->components, 3); ++i, scale *= 60) {
        // An EXIF rational is two 32-bit numbers, hence the step of 8 bytes.
        const ExifRational r = exif_get_rational(e->data + i * 8, order);
        // One bad part voids the whole value, since a position without its minutes would look
        // valid but be wrong.
        if (r.denominator == 0) return std::nullopt;
        value += double(r.numerator) / r.denominator / scale;
    }
    return value;
}

std::optional<std::string> photoGpsText(ExifEntry* e) {
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size == 0) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(e->data), e->size);
    // The stored size usually counts the closing NUL, so "N" arrives as two bytes; the text is cut
    // at the first NUL.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    if (text.empty()) return std::nullopt;
    return text;
}

// Gives an empty object when there is no EXIF data. Degrees are stored without a sign: the
// hemisphere is only in the Ref entries, so a reader needs both.
Json photoGps(const std::filesystem::path& file) {
    Json exif = Json::object();
    std::unique_ptr<ExifData, PhotoExifFree> data(exif_data_new_from_file(file.c_str()));
    if (!data) return exif;
    ExifContent* gps = data->ifd[EXIF_IFD_GPS];
    if (!gps) return exif;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    auto entry = [&](int tag) { return exif_content_get_entry(gps, static_cast<ExifTag>(tag)); };
    if (auto v = photoGpsDegrees(entry(EXIF_TAG_GPS_LATITUDE), order)) exif["GPSLatitude"] = *v;
    if (auto v = photoGpsText(entry(EXIF_TAG_GPS_LATITUDE_REF))) exif["GPSLatitudeRef"] = *v;
    if (auto v = photoGpsDegrees(entry(EXIF_TAG_GPS_LONGITUDE), order)) exif["GPSLongitude"] = *v;
    if (auto v = photoGpsText(entry(EXIF_TAG_GPS_LONGITUDE_REF))) exif["GPSLongitudeRef"] = *v;
    if (ExifEntry* e = entry(EXIF_TAG_GPS_IMG_DIRECTION);
        e && e->format == EXIF_FORMAT_RATIONAL && e->components >= 1 && e->data) {
        const ExifRational r = exif_get_rational(e->data, order);
        if (r.denominator != 0) exif["GPSImgDirection"] = double(r.numerator) / r.denominator;
    }
    return exif;
}

// Copies a regular file into `dir` under a new name; `progress` gets the
// fraction copied. The destination, or none (a partial copy is removed).
std::optional<std::filesystem::path> photoCopy(const std::string& source, const std::filesystem::path& dir,
                                               const std::function<void(double)>& progress) {
    // O_NONBLOCK: a FIFO must not hang the copy before it is refused.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The check uses the open descriptor, not the path, so the file examined is the very one that
    // gets copied.
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!ensureDirectory(dir)) return std::nullopt;
    // The new file is created, and on failure removed, relative to this descriptor, so both steps
    // act on the same folder even if its path changes meanwhile.
    FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    std::string ext = std::filesystem::path(source).extension().string();
    // extension() keeps the dot: ".png" becomes "png", while no extension or a lone "." falls back
    // to "jpg".
    ext = ext.size() > 1 ? ext.substr(1) : "jpg";
    const std::string name =
        "tarn-photo-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "." + ext;
    auto out = createFileIn(folder, name);
    if (!out) return std::nullopt;
    // At least 1, so that an empty file cannot cause a division by zero.
    const auto total = static_cast<double>(std::max<off_t>(st.st_size, 1));
    std::vector<char> buffer(1 << 20);
    double copied = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file, a negative count a read error.
            ok = n == 0;
            break;
        }
        // write() may take only part of the buffer, so the rest is offered again. A result of zero
        // counts as failure, which keeps the loop from spinning.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out->get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
        if (!ok) break;
        copied += static_cast<double>(n);
        // Capped because the file may grow after its size was read.
        progress(std::min(1.0, copied / total));
    }
    // Write errors that the system reports late surface here, before the copy is announced as
    // complete.
    if (ok) ok = ::fsync(out->get()) == 0;
    if (!ok) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return std::nullopt;
    }
    return dir / name;
}

// Progress over the whole pick, with each photo weighing the same: index 1 of 4, half copied,
// gives (0.5 + 1) / 4 = 0.375. The index counts from zero.
Json photoProgress(int index, int total, double fraction) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    return Json{{"index", index}, {"total", total}, {"progress", (f + index) / std::max(total, 1)}};
}

} // namespace

Json photoProperties(const std::filesystem::path& file) {
    Json props = Json::object();
    QImageReader reader(QString::fromStdString(file.string()));
    // Asks for the dimensions without decoding the picture; an unreadable format gives an invalid
    // size and leaves both fields out.
    if (const QSize size = reader.size(); size.isValid()) {
        props["width"] = size.width();
        props["height"] = size.height();
    }
    if (Json exif = photoGps(file); !exif.empty()) props["exif"] = std::move(exif);
    return props;
}

TarnPhotoPickerModule::TarnPhotoPickerModule(std::shared_ptr<PhotoPicker> picker, std::filesystem::path caches)
    : picker_(std::move(picker)),
      caches_(std::move(caches)),
      helper_(std::make_shared<Helper>()),
      copies_(std::make_shared<ThreadPool>("tarn-photo-copy", 1)) {
    if (!picker_) picker_ = makeFileDialogPhotoPicker();
    if (caches_.empty()) caches_ = AppPaths::caches();
    helper_->copies = copies_.get();
    // Captures the bare module pointer, which is valid only because the destructor clears this
    // callback.
    helper_->onProgress = [this](const Json& payload) { sendEvent("onPickProgress", payload); };
}

TarnPhotoPickerModule::~TarnPhotoPickerModule() {
    // Copies in flight finish first; what they post to the main queue then finds no module.
    copies_->shutdown();
    helper_->onProgress = nullptr;
    // A picker that answers after this finds no pool, and its promise resolves as cancelled.
    helper_->copies = nullptr;
}

host::ModuleDefinition TarnPhotoPickerModule::definition() {
    using host::ArgType;
    auto helper = helper_;
    auto picker = picker_;
    const auto caches = caches_;
    return host::ModuleDefinition("TarnPhotoPicker")
        .events({"onPickProgress"})
        .asyncFunction(
            "pickPhotos", {host::arg(ArgType::Integer)},
            [helper, picker, caches](const host::Args& a, host::Promise p) {
                if (helper->promise) return p.reject(host::ModuleError{"ERR_PICKER_BUSY", "Výběr fotek už běží."});
                if (!picker->hasWindow())
                    return p.reject(host::ModuleError{"ERR_NO_VIEWCONTROLLER",
                                                      "Nenašel se view controller pro prezentaci pickeru."});
                // Clamped before narrowing to int; a negative limit becomes 0, meaning any number.
                const int limit = static_cast<int>(std::clamp<std::int64_t>(a.integer(0), 0, 1 << 20));
                // Must be stored before present(), since the callback drops an answer that finds
                // no promise.
                helper->promise = p;
                picker->present(limit, [helper, limit, caches](std::vector<PickedPhoto> picked) {
                    if (!helper->promise) return;
                    const host::Promise call = *helper->promise;
                    helper->promise.reset();
                    // The desktop's dialog cannot stop at a count: what is over the limit is left out.
                    if (limit > 0 && picked.size() > static_cast<std::size_t>(limit)) picked.resize(limit);
                    if (picked.empty() || !helper->copies)
                        return call.resolve(Json{{"canceled", true}, {"assets", Json::array()}});
                    helper->copies->post([helper, call, caches, picked = std::move(picked)] {
                        const int n = static_cast<int>(picked.size());
                        // Runs on the copy thread, so it touches the helper only through the main
                        // queue. The posted task holds its own copy of the pointer and can outlast
                        // this job.
                        auto report = [&helper, n](int i, double f) {
                            onMain([helper, payload = photoProgress(i, n, f)] {
                                if (helper->onProgress) helper->onProgress(payload);
                            });
                        };
                        Json assets = Json::array();
                        for (int i = 0; i < n; ++i) {
                            report(i, 0);
                            auto copy = photoCopy(picked[i].path, caches, [&](double f) { report(i, f); });
                            // The index still advances, so overall progress stays right. If every
                            // copy fails, the answer is an empty list with "canceled" false.
                            if (!copy) continue; // left out, still counted
                            Json asset = photoProperties(*copy);
                            asset["uri"] =
                                QUrl::fromLocalFile(QString::fromStdString(copy->string())).toString().toStdString();
                            if (picked[i].assetId) asset["assetId"] = *picked[i].assetId;
                            assets.push_back(std::move(asset));
                        }
                        // Ends at (1 + n - 1) / n = 1 even when the last photo was skipped; `n` is
                        // at least 1 here.
                        report(n - 1, 1);
                        // After the progress events, on the same queue.
                        onMain([call, assets = std::move(assets)] {
                            call.resolve(Json{{"canceled", false}, {"assets", assets}});
                        });
                    });
                });
            },
            host::Queue::Main);
}

} // namespace tarn::services
