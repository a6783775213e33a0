// Writes pictures of a rendered room with its overlay (label chips, a note
// cloud, ghosts of two other shots and two collaborators, one with an
// avatar fetched over loopback HTTP) for a person to look at:
// tarn_previs_people_pictures <folder>.
#include <dlfcn.h>
#include <link.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "assets/asset_downloader.h"
#include "assets/loopback_http_server.h"
#include "core/scheduler.h"
#include "people/people_qt_avatars.h"
#include "people/people_qt_overlay.h"
#include "people/scene_people.h"
#include "render/render_test_support.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"

using namespace tarn;
using namespace tarn::previs;

namespace {

// The render target, the store's view size and the overlay layer all use this one size, so overlay
// positions in pixels land on the matching spot of the rendered picture.
constexpr int kWidth = 960, kHeight = 600;

// Keeps the GL driver mapped until exit, so a sanitizer build's leak report
// names the driver's own allocations (which scripts/lsan.supp then skips).
void keepGlDriverLoaded() {
    // Walks the objects loaded in the process, so it finds the driver only while the driver is
    // loaded. RTLD_NOLOAD loads nothing new; it only takes one more reference, and since the
    // handle is never closed the library stays mapped after the device is gone.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            // Zero tells dl_iterate_phdr to go on to the next object; any other value would end
            // the walk.
            return 0;
        },
        nullptr);
}

// Turns linear float pixels into 8-bit sRGB. Each channel is clamped to 0..1 first, so brighter
// values become plain white. A linear 0.5 becomes 1.055 * 0.749 - 0.055 = 0.735, which is stored
// as 188.
QImage toImage(const render::Image& im) {
    QImage out(im.width, im.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                float v = std::clamp(im.at(x, y, c), 0.0f, 1.0f);
                v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                rgb[c] = static_cast<int>(std::lround(v * 255));
            }
            // With 600 rows, source row 0 goes to picture row 599. qRgb sets full alpha, so the
            // premultiplied format holds these colours unchanged.
            out.setPixel(x, im.height - 1 - y, qRgb(rgb[0], rgb[1], rgb[2])); // GL rows run bottom up
        }
    }
    return out;
}

std::string avatarPng() {
    QImage image(96, 96, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(70, 120, 200));
    p.setBrush(QColor(245, 210, 180));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(28, 16, 40, 44));
    // This ellipse reaches down to y = 122 in a picture 96 high, so the edge cuts it off and only
    // its upper part shows.
    p.drawEllipse(QRect(14, 62, 68, 60));
    // The painter has to let go of the image before it is saved below.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

NativeObject object(const std::string& id, const std::string& kind, glm::vec3 at, float yaw = 0) {
    NativeObject o;
    o.id = id;
    o.kind = kind;
    o.transform.x = at.x;
    o.transform.y = at.y;
    o.transform.z = at.z;
    o.transform.yaw = yaw;
    return o;
}

// The transform stays at the origin; the wall's place comes from the two end points in the x/z
// plane, and its height is 2.6.
NativeObject wall(const std::string& id, float x1, float z1, float x2, float z2) {
    NativeObject o = object(id, "wall", {0, 0, 0});
    o.geom = NativeGeom{};
    o.geom->x1 = x1, o.geom->z1 = z1, o.geom->x2 = x2, o.geom->z2 = z2, o.geom->h = 2.6f;
    return o;
}

NativeObject parametric(const std::string& id, const std::string& kind, const char* shape, glm::vec3 at, float yaw) {
    NativeObject o = object(id, kind, at, yaw);
    o.parametric = NativeParametric{};
    o.parametric->kind = shape;
    return o;
}

// The floor is a 6 by 5 rectangle, and each wall starts at the corner where the one before it
// ends, so the room is closed. Change the floor polygon and the wall ends together.
NativeSnapshot roomSnapshot() {
    NativeSnapshot s;
    s.env.sun = NativeSun{};
    s.env.sun->lux = 900;
    s.env.sun->azimuthDeg = 210;
    s.env.sun->elevationDeg = 50;
    NativeObject floor = object("floor", "floor", {0, 0, 0});
    floor.geom = NativeGeom{};
    floor.geom->polygon = std::vector<std::vector<float>>{{0, 0}, {6, 0}, {6, 5}, {0, 5}};
    s.objects = {floor, wall("w-north", 0, 0, 6, 0), wall("w-east", 6, 0, 6, 5), wall("w-south", 6, 5, 0, 5),
                 wall("w-west", 0, 5, 0, 0)};
    // The ids "actor" and "stand" are used again by the labels in main, so they must stay the same
    // in both places.
    s.objects.push_back(parametric("actor", "actor", "mannequin", {3.2f, 0, 2.2f}, 200));
    s.objects.push_back(parametric("stand", "stand", "cstand", {4.8f, 0, 1.0f}, 30));
    NativeObject cam = parametric("cam-a", "camera", "cameraBody", {1.6f, 1.4f, 3.6f}, -35);
    cam.camera = NativeCameraSpec{};
    s.objects.push_back(cam);
    NativeObject note = object("note-1", "note", {1.2f, 0, 1.0f});
    // The tags belong to the text: the note painter draws them as characters, so they should be
    // readable in the picture.
    note.note = NativeNote{"Kabel přes dveře — <b>pozor</b>!", std::string("#f2b33d")};
    s.objects.push_back(note);
    return s;
}

// Places a ghost camera at one point and turns it towards another. The two points must differ,
// because a zero-length direction cannot be normalised.
NativeGhost ghost(const std::string& id, glm::vec3 at, glm::vec3 lookAt, const std::string& label) {
    NativeGhost g;
    g.id = id;
    g.transform.x = at.x, g.transform.y = at.y, g.transform.z = at.z;
    const glm::vec3 d = glm::normalize(lookAt - at);
    // Yaw 0 looks along -z and a positive pitch looks up. For shot-12 the direction before
    // normalising is (-2.2, -0.5, -2.3), which gives a yaw of about 43.7 degrees and a pitch of
    // about -8.9.
    g.transform.yaw = std::atan2(-d.x, -d.z) * 180 / 3.1415925f;
    g.transform.pitch = std::asin(d.y) * 180 / 3.1415925f;
    g.transform.sx = g.transform.sy = g.transform.sz = 1;
    g.fovDeg = 38;
    g.aspect = 1.78f;
    g.label = label;
    return g;
}

NativePeer peer(const std::string& id, glm::vec3 at, glm::vec3 dir, const std::string& name, const std::string& role,
                const std::string& avatar) {
    NativePeer p;
    p.id = id;
    p.position = {at.x, at.y, at.z};
    p.direction = {dir.x, dir.y, dir.z};
    p.name = name;
    p.role = role;
    p.avatarUrl = avatar;
    return p;
}

} // namespace

// Returns 2 without a folder argument, 1 when there is no device or renderer or when any shot
// fails, and 0 when all three pictures are saved.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, because Qt takes its own options, such as -platform,
    // out of argc and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    auto device = gpu::Device::create();
    if (!device) {
        std::fprintf(stderr, "no GPU device: %s\n", device.error().message.c_str());
        return 1;
    }
    auto renderer = render::Renderer::create(**device);
    if (!renderer) {
        std::fprintf(stderr, "no renderer: %s\n", renderer.error().message.c_str());
        return 1;
    }

    VirtualClock clock;
    // Work posted to the main queue now waits in this clock until runPending() is called. Avatar
    // results arrive that way, so shoot has to pump the clock itself.
    ScopedMainQueue useClock(clock);
    testing::LoopbackHttpServer server;
    server.route("/eva.png", {200, avatarPng()});
    AssetDownloader::Options options;
    options.cacheDirectory = std::filesystem::path(folder) / "avatar-cache";
    // AvatarImages relies on its downloader to enforce this byte cap; it does not check file sizes
    // itself.
    options.maxBytes = AvatarImages::kMaxBytes;
    AssetDownloader downloader(options);
    AvatarImages avatars(downloader);

    FactoryEntityKit kit;
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &clock, {}}};
    ScenePeople people(store);
    store.load(roomSnapshot());
    // The first label fills both optional texts and the second leaves both out, so the pictures
    // show a full chip beside a title-only one.
    people.setLabels(std::vector<NativeLabel>{
        {"actor", "Herec", std::string("Jan K."), std::string("scéna 4"), std::string("#e0a030"), std::nullopt},
        {"stand", "C-stand", std::nullopt, std::nullopt, std::string("#4a90d9"), std::nullopt}});
    people.setGhosts({ghost("shot-12", {5.2f, 1.5f, 4.3f}, {3, 1, 2}, "Záběr 12"),
                      ghost("shot-14", {0.8f, 1.7f, 0.8f}, {3, 1, 2.5f}, "Záběr 14")});
    // The first address is served by the loopback server. The second is not http or https, so
    // isFetchable turns it down, nothing is requested, and initials are drawn instead.
    people.setPeers(
        {peer("eva", {2.2f, 1.65f, 4.2f}, {0.4f, -0.2f, -1}, "Eva Nováková", "režie", server.url("/eva.png")),
         peer("petr", {4.6f, 1.6f, 2.8f}, {-1, -0.1f, -0.3f}, "Petr Dvořák", "kamera", "file:///etc/passwd")});
    SceneOverlayLayer layer(people.overlay(), &avatars);
    // The layer is never shown or put in a layout, so it has to be given its size by hand.
    layer.resize(kWidth, kHeight);

    int failures = 0;
    // Takes one picture: set the camera, let the overlay settle, wait for avatars, render the
    // room, then paint the overlay on top. A failure is counted and ends only this shot, so the
    // others still run.
    auto shoot = [&](glm::vec3 eye, glm::vec3 at, const std::string& mode, const std::string& name) {
        store.viewSize = Size{kWidth, kHeight};
        store.setViewMode(mode);
        // The top view looks straight down, parallel to the usual +y up vector, which would leave
        // the camera's roll undefined. It uses -z as up instead.
        store.viewCamera->look(at, eye, mode == "top" ? glm::vec3(0, 0, -1) : glm::vec3(0, 1, 0));
        // Frames for the avatars to settle and for the avatar image to arrive.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // 120 steps of 1/60 make two simulated seconds; no real time is spent waiting.
        for (int i = 0; i < 120; ++i) store.update(1.0 / 60);
        QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
        // An avatar has no state until painting asks for it, so without this pass the loop below
        // would end at once. One pixel is enough, since the request is made whatever gets clipped.
        layer.render(&probe); // asks for the avatar images
        // A failed download ends the wait too. If the time runs out the shot goes on with
        // initials, and later shots find a loaded image already in place.
        while (avatars.state(server.url("/eva.png")) == AvatarImages::State::loading &&
               std::chrono::steady_clock::now() < end) {
            clock.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto t = rendertest::makeTargets(**device, kWidth, kHeight, gpu::PixelFormat::rgba16Float);
        render::RenderOptions ro;
        ro.clearColor = {0.05f, 0.06f, 0.08f, 1};
        auto cb = (*renderer)->render(*store.root, *store.viewCamera, t.target, ro);
        if (!cb) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), cb.error().message.c_str());
            ++failures;
            return;
        }
        (*cb)->waitUntilCompleted();
        // Read back only after the wait above, when the GPU has finished writing the target.
        auto im = render::readTexture(*t.target.color);
        if (!im) {
            ++failures;
            return;
        }
        QImage picture = toImage(*im);
        // DrawChildren without DrawWindowBackground keeps the widget from filling its background
        // over the rendered room.
        layer.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        const std::string path = folder + "/" + name;
        if (!picture.save(QString::fromStdString(path))) {
            ++failures;
            return;
        }
        std::printf("%s\n", path.c_str());
    };
    shoot({-3.5f, 4.2f, 9.5f}, {3, 0.9f, 2.3f}, "orbit", "people-orbit.png");
    shoot({8.5f, 3.2f, -4.5f}, {3, 0.9f, 2.3f}, "orbit", "people-orbit-far-side.png");
    shoot({3, 11, 2.5f}, {3, 0, 2.5f}, "top", "people-top.png");
    // Called while the device still exists, so the driver is certain to be among the loaded
    // objects if it is used.
    keepGlDriverLoaded();
    return failures == 0 ? 0 : 1;
}
