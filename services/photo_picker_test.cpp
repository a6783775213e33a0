/*
 * Checks photo picking at three levels. Small JPEGs are built in memory, some with a hand-spliced
 * GPS block, and written to a temporary folder. The property reader is run on them directly, then
 * the module is driven from JavaScript with a fake picker, and finally the Qt file dialog is
 * opened, inspected and rejected. The fake holds the completion callback until the test answers,
 * so a script has to open a pick before the test can finish it.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include "core/json_fields.h"
#include "host/wrong_type_test_support.h"
#include "services/photo_picker.h"
#include "services/services_test_support.h"
#include "testing/temp_dir.h"

namespace tarn::services {
namespace {

using testing::ServicesRuntime;

// A picker the test answers for the user.
struct FakePicker : PhotoPicker {
    bool window = true;
    std::vector<int> limits;
    std::function<void(std::vector<PickedPhoto>)> done;
    bool hasWindow() override { return window; }
    // Stores the callback instead of answering, which leaves the pick open for as long as a test
    // needs. A recorded limit also proves that the module got as far as showing the picker.
    void present(int limit, std::function<void(std::vector<PickedPhoto>)> d) override {
        limits.push_back(limit);
        done = std::move(d);
    }
    // Empties done before calling it, so a non-null done seen later means that a new pick has been
    // opened since. Without an open pick this would call an empty std::function, which throws.
    void finish(std::vector<PickedPhoto> picked) { std::exchange(done, nullptr)(std::move(picked)); }
};

// A GPS entry as a camera writes it: rationals or ASCII.
void addGpsEntry(ExifData* data, int tag, ExifFormat format, const std::vector<ExifRational>& rationals,
                 const char* text = nullptr) {
    ExifMem* mem = exif_mem_new_default();
    ExifEntry* e = exif_entry_new_mem(mem);
    // EXIF text counts its terminating NUL as a component, so "N" has 2 components and takes 2
    // bytes. Three rationals are 3 components of 8 bytes, 24 in all.
    const unsigned components = text ? static_cast<unsigned>(std::strlen(text) + 1) : unsigned(rationals.size());
    e->size = exif_format_get_size(format) * components;
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    if (text) std::memcpy(e->data, text, components);
    // A rational is a 32-bit numerator followed by a 32-bit denominator, hence the step of 8
    // bytes. The byte order has to match the one makeJpeg sets on the ExifData, or the numbers
    // would be read back swapped.
    for (std::size_t i = 0; i < rationals.size(); ++i)
        exif_set_rational(e->data + 8 * i, EXIF_BYTE_ORDER_MOTOROLA, rationals[i]);
    exif_content_add_entry(data->ifd[EXIF_IFD_GPS], e);
    // The GPS directory took its own reference when the entry was added, and the entry holds one
    // on the allocator. Dropping the local ones leaves exif_data_unref to free everything.
    exif_entry_unref(e);
    exif_mem_unref(mem);
}

// A JPEG of the given size; with `gps`, latitude 50°5'24" N, longitude 14°25'12" E
// and, with `direction`, an image direction of 90.5°.
std::string makeJpeg(int width, int height, bool gps, bool direction = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG"));
    std::string jpeg = bytes.toStdString();
    if (!gps) return jpeg;
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    addGpsEntry(data, EXIF_TAG_GPS_LATITUDE_REF, EXIF_FORMAT_ASCII, {}, "N");
    addGpsEntry(data, EXIF_TAG_GPS_LATITUDE, EXIF_FORMAT_RATIONAL, {{50, 1}, {5, 1}, {24, 1}});
    addGpsEntry(data, EXIF_TAG_GPS_LONGITUDE_REF, EXIF_FORMAT_ASCII, {}, "E");
    addGpsEntry(data, EXIF_TAG_GPS_LONGITUDE, EXIF_FORMAT_RATIONAL, {{14, 1}, {25, 1}, {12, 1}});
    // 181/2 is 90.5, which a double holds exactly.
    if (direction) addGpsEntry(data, EXIF_TAG_GPS_IMG_DIRECTION, EXIF_FORMAT_RATIONAL, {{181, 2}});
    unsigned char* block = nullptr;
    unsigned size = 0;
    // The library allocates the block, so it has to be freed below. It already starts with the
    // Exif identifier an APP1 segment needs, which leaves just the marker and the length to write
    // here.
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);
    // APP1 right after the start marker; its length counts itself.
    std::string app1 = "\xFF\xE1";
    // The length is a 16-bit number, high byte first. A block of 300 bytes gives 302, written as
    // 0x01 0x2E.
    app1 += char((size + 2) >> 8);
    app1 += char((size + 2) & 0xFF);
    app1.append(reinterpret_cast<const char*>(block), size);
    free(block);
    // Offset 2 lies just behind the two bytes of the start marker, FF D8.
    return jpeg.insert(2, app1);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(PhotoPicker, PropertiesOfJpegsWithAndWithoutGps) {
    testutil::TempDir dir;
    writeFile(dir / "gps.jpg", makeJpeg(40, 30, true, true));
    writeFile(dir / "plain.jpg", makeJpeg(17, 9, false));
    // Starts with the JPEG start marker but holds no decodable image. It has to give an empty
    // object, just as a missing file does, and not an error.
    writeFile(dir / "broken.jpg", "\xFF\xD8 not really a photo");

    const Json gps = photoProperties(dir / "gps.jpg");
    EXPECT_EQ(gps["width"], 40);
    EXPECT_EQ(gps["height"], 30);
    // 50 + 5/60 + 24/3600 = 50.09, and 14 + 25/60 + 12/3600 = 14.42. The tolerance covers the
    // rounding of the sixtieths.
    EXPECT_NEAR(gps["exif"]["GPSLatitude"].get<double>(), 50.09, 1e-9);
    EXPECT_EQ(gps["exif"]["GPSLatitudeRef"], "N");
    EXPECT_NEAR(gps["exif"]["GPSLongitude"].get<double>(), 14.42, 1e-9);
    EXPECT_EQ(gps["exif"]["GPSLongitudeRef"], "E");
    EXPECT_DOUBLE_EQ(gps["exif"]["GPSImgDirection"].get<double>(), 90.5);
    EXPECT_EQ(gps["exif"].size(), 5u);

    EXPECT_EQ(photoProperties(dir / "plain.jpg"), (Json{{"width", 17}, {"height", 9}}));
    EXPECT_EQ(photoProperties(dir / "broken.jpg"), Json::object());
    EXPECT_EQ(photoProperties(dir / "missing.jpg"), Json::object());
}

TEST(PhotoPicker, AWrongLimitTypeIsRefused) {
    // The limit has to be a whole number: a numeric string and a fraction are both refused.
    host::test::expectWrongTypesRefused(TarnPhotoPickerModule().definition(), {{"", "pickPhotos", Json::array({"3"})},
                                                                               {"", "pickPhotos", Json::array({1.5})}});
}

TEST(PhotoPicker, GuardsProgressAndRecordsThroughTheHost) {
    testutil::TempDir dir;
    const auto caches = dir / "caches";
    writeFile(dir / "gps.jpg", makeJpeg(40, 30, true));
    writeFile(dir / "photo", makeJpeg(17, 9, false)); // no extension: stored as .jpg
    writeFile(dir / "broken.png", "neni to obrazek");
    // Opening a FIFO for reading normally blocks until a writer appears, so an attempt to copy
    // this one could hang the pick. Its .jpg name gives no hint of that.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0); // never a regular file: left out
    std::filesystem::create_directory(dir / "folder.jpg");

    auto picker = std::make_shared<FakePicker>();
    ServicesRuntime r;
    r.registry.registerModule("TarnPhotoPicker",
                              [picker, caches] { return std::make_unique<TarnPhotoPickerModule>(picker, caches); });
    r.start();
    ASSERT_EQ(r.eval("var P = Tarn.modules.TarnPhotoPicker, out = {}, events = [];"
                     "P.addListener('onPickProgress', e => events.push(e)); 'ok'"),
              "ok");

    // No window: nothing is shown.
    picker->window = false;
    r.eval("P.pickPhotos(1).catch(e => out.nowin = e.code + '|' + e.message); 'ok'");
    ASSERT_TRUE(r.waitFor("out.nowin !== undefined"));
    EXPECT_EQ(r.eval("out.nowin"), "ERR_NO_VIEWCONTROLLER|Nenašel se view controller pro prezentaci pickeru.");
    EXPECT_TRUE(picker->limits.empty());

    // Cancelled; a second pick while the first is open is refused and the first still answers.
    picker->window = true;
    r.eval("P.pickPhotos(-3).then(v => out.cancel = JSON.stringify(v));"
           "P.pickPhotos(2).catch(e => out.busy = e.code + '|' + e.message); 'ok'");
    ASSERT_TRUE(r.waitFor("out.busy !== undefined"));
    EXPECT_EQ(r.eval("out.busy"), "ERR_PICKER_BUSY|Výběr fotek už běží.");
    // The refused pick left the first one's callback in place. Answering it with an empty list is
    // how a cancelled dialog is reported.
    ASSERT_TRUE(picker->done);
    picker->finish({});
    ASSERT_TRUE(r.waitFor("out.cancel !== undefined"));
    EXPECT_EQ(r.eval("out.cancel"), R"({"canceled":true,"assets":[]})");

    // Five picked: a photo with GPS, one without an extension, an unreadable
    // image (kept, without size), a FIFO and a folder (left out, still counted).
    r.eval("P.pickPhotos(0).then(v => out.picked = v); 'ok'");
    ASSERT_TRUE(picker->done);
    picker->finish({{(dir / "gps.jpg").string(), "asset-1"},
                    {(dir / "photo").string(), {}},
                    {(dir / "broken.png").string(), {}},
                    {(dir / "pipe.jpg").string(), {}},
                    {(dir / "folder.jpg").string(), {}}});
    ASSERT_TRUE(r.waitFor("out.picked !== undefined"));
    // The two entries come from the limits -3 and 0, so a negative limit reaches the picker as 0.
    // The pick without a window and the refused one, which asked for 2, left no entry.
    EXPECT_EQ(picker->limits, (std::vector<int>{0, 0}));
    EXPECT_EQ(r.eval("out.picked.canceled"), "false");
    ASSERT_EQ(r.eval("out.picked.assets.length"), "3");
    const Json assets = Json::parse(r.eval("JSON.stringify(out.picked.assets)"));
    const std::string prefix = "file://" + caches.string() + "/tarn-photo-";
    for (const auto& [asset, ext] : {std::pair{assets[0], ".jpg"}, {assets[1], ".jpg"}, {assets[2], ".png"}}) {
        const std::string uri = asset["uri"];
        ASSERT_EQ(uri.rfind(prefix, 0), 0u) << uri;
        // Exactly 36 characters stand between the prefix and the extension.
        EXPECT_EQ(uri.size(), prefix.size() + 36 + std::strlen(ext)) << uri;
        EXPECT_EQ(uri.substr(uri.size() - std::strlen(ext)), ext);
        EXPECT_TRUE(std::filesystem::is_regular_file(uri.substr(7)));
    }
    EXPECT_EQ(assets[0]["assetId"], "asset-1");
    EXPECT_EQ(assets[0]["width"], 40);
    EXPECT_EQ(assets[0]["exif"].size(), 4u); // latitude and longitude with their references only
    EXPECT_NEAR(assets[0]["exif"]["GPSLatitude"].get<double>(), 50.09, 1e-9);
    EXPECT_EQ(assets[1].size(), 3u); // uri, width, height: no location, no asset id
    EXPECT_EQ(assets[1]["height"], 9);
    EXPECT_EQ(assets[2].size(), 1u); // unreadable: the copy only
    // Three files for three assets: the FIFO and the folder left nothing behind in the cache
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(caches), {}), 3);

    // Every item starts at i/n, copies report fractions of their item, the last event is exactly 1.
    const Json events = Json::parse(r.eval("JSON.stringify(events)"));
    // Five item starts and the final event make at least six; fractions reported while copying
    // come on top.
    ASSERT_GE(events.size(), 6u);
    int next = 0;
    double last = 0;
    for (const Json& e : events) {
        EXPECT_EQ(e["total"], 5);
        const int index = e["index"];
        const double progress = e["progress"];
        // Moves on only at the start event of the item expected next, so item 2 has to report 0.4.
        // Reaching 5 proves that all five starts came in order, those of the left-out items
        // included.
        if (index == next && progress == index / 5.0) ++next;
        EXPECT_GE(progress, last);
        // An item may not pass the start of the next one: item 2 stays at or below 0.6.
        EXPECT_LE(progress, (index + 1) / 5.0);
        last = progress;
    }
    EXPECT_EQ(next, 5);
    EXPECT_EQ(events.back()["index"], 4);
    EXPECT_EQ(events.back()["progress"], 1.0);

    // A limit of 2 leaves out what the dialog let through beyond it.
    r.eval("out.picked = undefined; P.pickPhotos(2).then(v => out.picked = v); 'ok'");
    picker->finish(
        {{(dir / "gps.jpg").string(), {}}, {(dir / "photo").string(), {}}, {(dir / "gps.jpg").string(), {}}});
    ASSERT_TRUE(r.waitFor("out.picked !== undefined"));
    EXPECT_EQ(picker->limits.back(), 2);
    EXPECT_EQ(r.eval("out.picked.assets.length"), "2");
}

// The desktop's picker: one filter for every picture first, starting in the user's pictures.
TEST(PhotoPickerDialog, AllPicturesFirstInThePicturesFolder) {
    testutil::TempDir home;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
    // oldConfig is just compared with null.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    // Both variables change before the picker is made, so that Qt looks up the pictures folder
    // inside the temporary home and not in the settings of whoever runs the test.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::filesystem::create_directory(home / "Pictures");
    QWidget window;
    window.show();
    auto picker = makeFileDialogPhotoPicker();
    ASSERT_TRUE(picker->hasWindow());
    // The optional tells "not answered yet" from "answered with no photos", which is what a
    // rejected dialog has to give.
    std::optional<std::vector<PickedPhoto>> answer;
    picker->present(0, [&](std::vector<PickedPhoto> picked) { answer = std::move(picked); });
    // present has returned while the dialog is still open, so it can be found as a child of the
    // window.
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), home / "Pictures");
    const QStringList filters = dialog->nameFilters();
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_EQ(dialog->selectedNameFilter(), filters.first());
    // The character after the pattern is checked too, since "*.heic" alone would also be found
    // inside "*.heics".
    for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.heic", "*.webp", "*.gif", "*.tiff"})
        EXPECT_TRUE(filters.first().contains(QString::fromLatin1(pattern) + ' ') ||
                    filters.first().contains(QString::fromLatin1(pattern) + ')'))
            << pattern;
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->reject();
    // No event loop is running here, so objects queued with deleteLater are deleted by this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    setenv("HOME", oldHome.c_str(), 1);
    // An unset variable and an empty one are different things, so the earlier state decides
    // between setting and unsetting.
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace tarn::services
