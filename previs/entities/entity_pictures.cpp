// Writes pictures of the previs entities, drawn by the renderer, to a folder
// for a person to look at: tarn_previs_entities_pictures <folder>.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>

#include "assets/asset_library.h"
#include "assets/model_reader.h"
#include "entities/entity_factory.h"
#include "entities/light_rig.h"
#include "entities/parametric_objects.h"
#include "entities/puppet.h"
#include "render/render_test_support.h"
#include "scene/components.h"
#include "usd/usd_test_support.h"

#include <QBuffer>
#include <QByteArray>

using namespace tarn;

namespace {

// The render targets take this size. save() reads the size from the image it is given instead.
constexpr int kWidth = 800, kHeight = 500;

// Takes linear colour, encodes it as 8-bit sRGB and lets QImage pick the file format from the
// extension in the path. It returns false when the file can't be written, which shoot() counts as
// a failure.
bool save(const render::Image& im, const std::string& path) {
    QImage out(im.width, im.height, QImage::Format_RGB888);
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                // The clamp comes before the encoding, so anything brighter than 1 is written as
                // 255 and the int never leaves the range of a byte.
                float v = std::clamp(im.at(x, y, c), 0.0f, 1.0f);
                // The sRGB curve: a straight piece near black, a power above it. A linear 0.5
                // becomes about 0.735, which is stored as 188.
                v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                rgb[c] = static_cast<int>(std::lround(v * 255));
            }
            out.setPixel(x, im.height - 1 - y, qRgb(rgb[0], rgb[1], rgb[2])); // GL rows run bottom up
        }
    }
    return out.save(QString::fromStdString(path));
}

// What one picture needs. The camera is not added under root; shoot() passes the two to the
// renderer separately. stage() fills in the camera, so a Stage made by hand has none to render
// with.
struct Stage {
    scene::EntityRef root = scene::Entity::make("root");
    scene::EntityRef camera;
};

// A grey floor, a soft sun and a camera with the normal curve.
Stage stage(glm::vec3 eye, glm::vec3 at, float sunLux = 700) {
    Stage s;
    NativeObject floor;
    floor.kind = "floor";
    floor.geom = NativeGeom{};
    floor.geom->size = NativeVec3{30, 0, 30};
    // The floor goes through the factory like the walls and the actor further down, so the
    // pictures show what the factory builds.
    s.root->addChild(EntityFactory::makeContent(floor, {}));
    NativeSun sun;
    sun.lux = sunLux;
    sun.azimuthDeg = 210; // from behind the camera's left shoulder
    sun.elevationDeg = 45;
    // No yaw offset and a scale of 1 leave the azimuth and lux as given. castsShadow is not set
    // here, and makeSun then turns the shadow on.
    s.root->addChild(LightRig::makeSun(sun, 0, 1));
    s.camera = rendertest::camera(eye, at, 45, true);
    // On the newer feature level this gives the camera the filmic curve at exposure 0. On the
    // older one it leaves the camera as it is.
    LightRig::applyToneMapping(*s.camera, false);
    return s;
}

// Moves and turns the entity itself, not a copy, and returns it so that the call can sit inside
// addChild. The orientation it had before is replaced, also when the yaw is left at 0. A positive
// yaw turns -z towards -x.
scene::EntityRef placed(scene::EntityRef e, glm::vec3 at, float yawDeg = 0) {
    e->setPosition(at);
    e->setOrientation(glm::angleAxis(yawDeg * 3.1415925f / 180, glm::vec3(0, 1, 0)));
    return e;
}

// One set of measurements shared by the light heads in the picture. Callers change single fields
// on their own copy, so a new value here alters each head that does not override it.
NativeLightHead head(const char* shape) {
    NativeLightHead h;
    h.shape = shape;
    h.r = 0.12f;
    h.len = 0.3f;
    h.canZ = 0.1f;
    h.front = -0.05f;
    h.cobR = 0.06f;
    h.modDepth = 0.35f;
    h.modBackR = 0.12f;
    h.modFrontR = 0.4f;
    h.modSides = 4;
    h.emitterArea = 0.01f;
    return h;
}

// A bone with one part that runs from the bone's origin to partEnd with radius r. The parent is an
// index into the skeleton's bone list, -1 for the root. Both rotations start as identity, written
// x, y, z, w; callers turn q or w afterwards.
NativeSkeletonBone bone(const char* name, int parent, glm::vec3 t, glm::vec3 partEnd, float r) {
    NativeSkeletonBone b;
    b.name = name;
    b.parent = parent;
    b.t = {t.x, t.y, t.z};
    b.q = {0, 0, 0, 1};
    b.w = {0, 0, 0, 1};
    b.parts = {NativeBonePart{{0, 0, 0}, {partEnd.x, partEnd.y, partEnd.z}, r}};
    return b;
}

// Gives the rotation in the wire's order x, y, z, w, while the glm::quat constructor takes w
// first. 90 degrees about +y gives 0, 0.707, 0, 0.707. The axis may have any length but zero,
// which can't be normalized.
std::vector<float> axisAngle(glm::vec3 axis, float deg) {
    const glm::quat q = glm::angleAxis(deg * 3.1415925f / 180, glm::normalize(axis));
    return {q.x, q.y, q.z, q.w};
}

// A figure of the canonical bones, in a walking pose.
NativeSkeleton walkingFigure() {
    NativeSkeleton s;
    s.height = 1.8f;
    s.rootT = {0, 0, 0};
    // Turns the whole figure 25 degrees about the vertical, apart from the turns of the single
    // bones below.
    s.rootQ = axisAngle({0, 1, 0}, 25);
    // The numbers after the names are positions in this list, and each parent stands before its
    // children. Inserting or moving a bone means renumbering the ones that refer past it:
    // clavicle_l is 6, clavicle_r 10, thigh_l 14 and thigh_r 18. The offsets add up along a chain:
    // unturned, a ball joint is at 0.95 - 0.42 - 0.44 - 0.04 = 0.05 above the floor.
    s.bones = {
        bone("pelvis", -1, {0, 0.95f, 0}, {0, 0.1f, 0}, 0.12f),
        bone("spine_01", 0, {0, 0.12f, 0}, {0, 0.15f, 0}, 0.12f),
        bone("spine_02", 1, {0, 0.15f, 0}, {0, 0.15f, 0}, 0.13f),
        bone("spine_03", 2, {0, 0.15f, 0}, {0, 0.12f, 0}, 0.14f),
        bone("neck_01", 3, {0, 0.16f, 0}, {0, 0.08f, 0}, 0.05f),
        bone("head", 4, {0, 0.1f, 0}, {0, 0.12f, 0}, 0.1f),
        bone("clavicle_l", 3, {0.05f, 0.1f, 0}, {0.13f, 0, 0}, 0.045f),
        bone("upperarm_l", 6, {0.15f, 0, 0}, {0, -0.28f, 0}, 0.045f),
        bone("lowerarm_l", 7, {0, -0.28f, 0}, {0, -0.25f, 0}, 0.04f),
        bone("hand_l", 8, {0, -0.25f, 0}, {0, -0.08f, 0}, 0.035f),
        bone("clavicle_r", 3, {-0.05f, 0.1f, 0}, {-0.13f, 0, 0}, 0.045f),
        bone("upperarm_r", 10, {-0.15f, 0, 0}, {0, -0.28f, 0}, 0.045f),
        bone("lowerarm_r", 11, {0, -0.28f, 0}, {0, -0.25f, 0}, 0.04f),
        bone("hand_r", 12, {0, -0.25f, 0}, {0, -0.08f, 0}, 0.035f),
        bone("thigh_l", 0, {0.1f, 0, 0}, {0, -0.42f, 0}, 0.07f),
        bone("calf_l", 14, {0, -0.42f, 0}, {0, -0.42f, 0}, 0.055f),
        bone("foot_l", 15, {0, -0.44f, 0}, {0, -0.04f, 0.12f}, 0.045f),
        bone("ball_l", 16, {0, -0.04f, 0.12f}, {0, 0, 0.06f}, 0.035f),
        bone("thigh_r", 0, {-0.1f, 0, 0}, {0, -0.42f, 0}, 0.07f),
        bone("calf_r", 18, {0, -0.42f, 0}, {0, -0.42f, 0}, 0.055f),
        bone("foot_r", 19, {0, -0.44f, 0}, {0, -0.04f, 0.12f}, 0.045f),
        bone("ball_r", 20, {0, -0.04f, 0.12f}, {0, 0, 0.06f}, 0.035f),
    };
    // Finds the bone by name and replaces its q, so a second turn of the same bone does not add to
    // the first. A name that is not in the list changes nothing and gives no message.
    auto turn = [&](const char* name, glm::vec3 axis, float deg) {
        for (auto& b : s.bones)
            if (b.name == name) b.q = axisAngle(axis, deg);
    };
    // About +x, a negative angle swings a hanging limb towards +z, where the feet point, and a
    // positive one swings it back. The left thigh at -30 goes forward together with the right arm
    // at -30, while the right thigh and left arm go back, as in a stride.
    turn("thigh_l", {1, 0, 0}, -30);
    turn("calf_l", {1, 0, 0}, 35);
    turn("thigh_r", {1, 0, 0}, 20);
    turn("calf_r", {1, 0, 0}, 10);
    turn("upperarm_l", {1, 0, 0}, 25);
    turn("upperarm_r", {1, 0, 0}, -30);
    turn("lowerarm_r", {1, 0, 0}, -40);
    turn("head", {0, 1, 0}, -20);
    return s;
}

// A USDZ package with a USDC layer, read by the model reader.
scene::EntityRef readPackage(const std::vector<usd::testing::ZipFile>& files) {
    const std::string zip = usd::testing::makeUsdz(files);
    // The reader gets a view of the bytes in zip, so zip has to stay alive until the call is done.
    auto model = previs::readModelBytes({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()}, "usdz");
    // A package that can't be read is reported on stderr and replaced by an empty entity. The
    // picture is then still taken without the model, and this does not count among the failures in
    // main().
    if (!model) {
        std::fprintf(stderr, "USDZ: %s\n", model.error().c_str());
        return scene::Entity::make();
    }
    return *model;
}

// Squares of 8 pixels on a 64-pixel image, encoded as PNG in memory. The pixel at 0, 0 is pale
// because its sum is even; the one at 8, 0 gives 1 and is orange.
std::string checkerPng() {
    QImage image(64, 64, QImage::Format_RGB888);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(200, 120, 40) : qRgb(240, 230, 210));
    QByteArray png;
    // The buffer writes straight into png, so png is declared first and outlives it.
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    // toStdString goes by the array's length, so the zero bytes inside a PNG survive.
    return png.toStdString();
}

} // namespace

// Returns 2 without a folder argument, 1 when there is no GPU device or renderer or when a picture
// failed, and 0 when each one was written. Each block below builds its own Stage, so nothing
// carries over from one picture to the next.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // The folder has to exist already: saving an image does not create it.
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
    int failures = 0;
    // Renders one stage into new targets, waits for the GPU, reads the colour back and writes the
    // file. A failure is printed and counted, and the run goes on with the next picture, so one
    // bad scene does not hide the others.
    auto shoot = [&](const Stage& s, const std::string& name) {
        // A float format keeps the linear values unrounded until save() encodes them.
        auto t = rendertest::makeTargets(**device, kWidth, kHeight, gpu::PixelFormat::rgba16Float);
        render::RenderOptions options;
        options.clearColor = {0.05f, 0.06f, 0.08f, 1};
        auto cb = (*renderer)->render(*s.root, *s.camera, t.target, options);
        if (!cb) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), cb.error().message.c_str());
            ++failures;
            return;
        }
        (*cb)->waitUntilCompleted();
        // Has to come after the wait above, since the GPU fills the texture on its own time and an
        // earlier read could find it unfinished.
        auto im = render::readTexture(*t.target.color);
        const std::string path = folder + "/" + name;
        // The order matters: the image is looked at only once the commands completed, and save()
        // dereferences it only once the read gave one.
        if ((*cb)->status() != gpu::CommandBufferStatus::completed || !im || !save(*im, path)) {
            std::fprintf(stderr, "%s: not written\n", name.c_str());
            ++failures;
            return;
        }
        std::printf("%s\n", path.c_str());
    };

    // Every parametric kind in two rows.
    {
        Stage s = stage({0, 3.2f, 9.5f}, {0, 0.9f, 0}, 1200);
        const char* kinds[] = {"stand",     "cstand",     "tripod",     "frame",     "flag",   "panel",  "head",
                               "lightHead", "cameraBody", "cameraLens", "mannequin", "sphere", "unknown"};
        // The bound has to match the number of names in kinds.
        for (int i = 0; i < 13; ++i) {
            NativeParametric p;
            p.kind = kinds[i];
            // The first seven kinds form the back row at z = -0.5, the other six the front row at
            // z = 1.8. Both start at x = -4.5 and step by 1.5, so the back row ends at 4.5 and the
            // front row at 3.
            const bool front = i >= 7;
            const float x = front ? -4.5f + 1.5f * (i - 7) : -4.5f + 1.5f * i;
            const float y =
                (p.kind == "head" || p.kind == "lightHead" || p.kind == "cameraBody" || p.kind == "cameraLens")
                    ? 1.0f
                    : (p.kind == "panel" ? 0.7f : 0.0f);
            // The comma joins the two assignments into one statement, so the condition governs
            // both.
            if (p.kind == "frame" || p.kind == "flag" || p.kind == "panel") p.width = 0.9f, p.length = 0.7f;
            if (p.kind == "frame" || p.kind == "flag") p.height = 1.4f;
            s.root->addChild(placed(ParametricMesh::makeParametric(p), {x, y, front ? 1.8f : -0.5f}, 20));
        }
        shoot(s, "parametric-kinds.png");
    }

    // Light heads, each lit by its own light source through its face.
    {
        Stage s = stage({0, 1.8f, 6.5f}, {0, 1.1f, 0}, 400);
        auto softbox8 = head("softbox");
        softbox8.modSides = 8;
        auto rect = head("softbox");
        rect.faceW = 0.6f;
        rect.faceH = 0.45f;
        auto stretched = head("lantern");
        stretched.modDepth = 0.5f;
        stretched.modFrontR = 0.25f;
        const NativeLightHead heads[] = {head("bare"), head("softbox"), softbox8, rect, head("reflector"), stretched};
        // The heads stand 1.2 apart from x = -3 to x = 3, in the order of the array.
        for (int i = 0; i < 6; ++i) {
            NativeParametric p;
            p.kind = "lightHead";
            p.lightHead = heads[i];
            auto e = ParametricMesh::makeLightHead(heads[i]);
            NativeLight l;
            // Over the emitter area of 0.01 set in head(), this gives a face brightness of 0.008 /
            // 0.01 = 0.8, well under the cap of 24 in faceBrightness.
            l.faceCd = 0.008f;
            l.rgb = {1.0f, 0.85f, 0.6f};
            // Swaps only the materials of the head's faces; the call adds no light component to
            // the entity.
            LightRig::updateLightFaces(l, e.get(), heads[i].emitterArea);
            // Turned three quarters towards the camera.
            s.root->addChild(placed(e, {-3.0f + 1.2f * i, 1.1f, 0}, 180 + 50));
        }
        shoot(s, "light-heads.png");
    }

    // A room corner: a wall with a door, a window and an arch, a side wall with a cove, floor and ceiling.
    {
        Stage s = stage({1.2f, 1.7f, 5.5f}, {2.0f, 1.3f, 0}, 150);
        NativeObject wall;
        wall.kind = "wall";
        wall.geom = NativeGeom{};
        wall.geom->x1 = -1;
        wall.geom->x2 = 6;
        wall.geom->openings = std::vector<NativeOpening>{{0.3f, 0.9f, 2.1f, 0, std::nullopt},
                                                         {1.8f, 1.4f, 1.3f, 0.9f, std::nullopt},
                                                         {4.0f, 1.2f, 2.3f, 0, std::string("arch")}};
        wall.geom->cove = 0.25f;
        s.root->addChild(EntityFactory::makeContent(wall, {}));
        // The copy keeps the kind, and the next line replaces the geometry so that the openings of
        // the first wall do not come along.
        NativeObject side = wall;
        side.geom = NativeGeom{};
        // This wall stays at x = -1, where the first wall starts, and runs from z = 4 to z = 0.
        side.geom->x1 = -1;
        side.geom->z1 = 4;
        side.geom->x2 = -1;
        side.geom->z2 = 0;
        side.geom->cove = 0.25f;
        side.geom->coveSide = -1.0f;
        s.root->addChild(EntityFactory::makeContent(side, {}));
        NativeObject ceiling;
        ceiling.kind = "ceiling";
        ceiling.geom = NativeGeom{};
        // A patch 2.5 by 1.5 in size, not a lid over the whole room. Its height comes from
        // placed() below.
        ceiling.geom->polygon = std::vector<std::vector<float>>{{-1, 0}, {1.5f, 0}, {1.5f, 1.5f}, {-1, 1.5f}};
        s.root->addChild(placed(EntityFactory::makeContent(ceiling, {}), {0, 2.7f, 0}));
        NativeLight lamp;
        lamp.type = "point";
        lamp.lumens = 8000;
        lamp.offset = NativeVec3{2, 2.2f, 2};
        s.root->addChild(LightRig::makeLightSource(lamp, 1));
        shoot(s, "room.png");
    }

    // The seven cookies, each through a spot light onto a wall, and one through barn doors.
    {
        // Collects the lights that differ only in cookie or doors. The second loop then gives each
        // the same power, cone, colour and place, so the pictures can be compared.
        std::vector<std::pair<std::string, NativeLight>> shots;
        for (auto p : kAllCookiePatterns) {
            NativeLight l;
            // applyLight turns this string back into a pattern with Cookie::fromRaw, so it has to
            // be the raw name, which also names the file.
            l.cookie = Cookie::rawValue(p);
            shots.emplace_back(std::string("cookie-") + Cookie::rawValue(p) + ".png", l);
        }
        NativeLight doors;
        doors.doors = std::vector<float>{8, 12, 14, 10, 3, 0, 0, 12, 0, 0};
        shots.emplace_back("barn-doors.png", doors);
        for (auto& [name, l] : shots) {
            // The sun is turned down to 5 lux so that the spot's pattern stands out on the wall.
            Stage s = stage({0, 1.5f, 5}, {0, 1.5f, 0}, 5);
            NativeObject back;
            back.kind = "wall";
            back.geom = NativeGeom{};
            back.geom->x1 = -5;
            back.geom->x2 = 5;
            back.geom->h = 4;
            s.root->addChild(EntityFactory::makeContent(back, {}));
            l.lumens = 150000;
            l.innerDeg = 30;
            l.outerDeg = 50;
            l.rgb = {1.0f, 0.9f, 0.75f};
            l.emitterSize = 0; // the disc would sit in front of the camera
            // The light sits 4.2 from the plane z = 0. With an outer cone of 50 degrees, half of
            // it on each side, it covers a radius of about 4.2 * tan(25) = 1.96 there.
            l.offset = NativeVec3{0, 1.5f, 4.2f};
            l.aim = NativeVec3{0, 0, -1};
            auto source = LightRig::makeLightSource(l, 1);
            // makeLightSource creates the light without a shadow. Applying the same record again
            // replaces the component by one with a shadow and leaves the place and aim alone.
            LightRig::applyLight(l, *source, true, 1);
            s.root->addChild(source);
            shoot(s, name);
        }
    }

    // A posed capsule puppet.
    {
        Stage s = stage({2.2f, 1.5f, 3.2f}, {0, 0.9f, 0}, 1500);
        NativeObject actor;
        actor.kind = "actor";
        actor.skeleton = walkingFigure();
        s.root->addChild(EntityFactory::makeContent(actor, {}));
        shoot(s, "puppet.png");
    }
    // USDZ models in the room: a textured crate and strips of three materials as props, and a
    // skinned sheet on a three-joint arm (hips, upper arm, forearm) posed by the puppet.
    {
        Stage s = stage({0.4f, 1.5f, 3.4f}, {0.2f, 0.8f, 0}, 1200);
        NativeObject back;
        back.kind = "wall";
        back.geom = NativeGeom{};
        back.geom->x1 = -3;
        back.geom->x2 = 3;
        // Sets both ends to the same z, which puts the wall behind the models and parallel to x.
        back.geom->z1 = back.geom->z2 = -1.2f;
        s.root->addChild(EntityFactory::makeContent(back, {}));
        // The layer goes first, because a USDZ package takes its first file as the layer to open.
        auto crate = readPackage(
            {{"crate.usdc", usd::testing::usdcOf(usd::testing::texturedBoxUsda())}, {"tex/checker.png", checkerPng()}});
        s.root->addChild(placed(previs::AssetLibrary::wrapModel(crate, 0.6f), {-1.1f, 0, 0.2f}, 30));
        auto strip = readPackage({{"strip.usdc", usd::testing::usdcOf(usd::testing::subsetsMeshUsda())}});
        s.root->addChild(placed(previs::AssetLibrary::wrapModel(strip, 0.4f), {-0.6f, 0, -0.8f}));
        auto character = readPackage({{"arm.usdc", usd::testing::writeUsdc(usd::testing::makeBigSkinnedLayer(4000))}});
        auto actor = scene::Entity::make("content");
        actor->addChild(character);
        NativeSkeleton arm;
        arm.rootQ = {0, 0, 0, 1};
        // The parts have no length and no radius: these bones are here to pose the skinned sheet,
        // not to be drawn as capsules.
        arm.bones = {bone("pelvis", -1, {0, 1, 0}, {0, 0, 0}, 0), bone("upperarm_l", 0, {0.3f, 0, 0}, {0, 0, 0}, 0),
                     bone("lowerarm_l", 1, {0.3f, 0, 0}, {0, 0, 0}, 0)};
        // This pose is written to w and leaves q at identity, whereas walkingFigure() turns q.
        arm.bones[1].w = axisAngle({0, 0, 1}, 35);
        arm.bones[2].w = axisAngle({0, 0, 1}, 80);
        // applyPose is given only the actor, so the character has to be its child before this
        // call.
        Puppet::applyPose(&arm, actor.get());
        s.root->addChild(placed(actor, {0.2f, 0, 0}));
        shoot(s, "usdz-models.png");
    }
    return failures == 0 ? 0 : 1;
}
