/*
 * Composes a fixed room from constants; the caller chooses only the asset directories, the extra
 * rigs, the post setting and the shadow limit. Small helpers fill in one object or one part of it,
 * and benchSnapshot calls them and appends the results. The append order is part of the result: a
 * parent goes in before the child that names it through parentId, and the tests find objects by
 * index. The environment is filled last, after all objects.
 */
#include "export/bench_scene.h"

#include <array>
#include <cmath>

namespace tarn::previs {

namespace {

constexpr float kBenchPi = 3.1415925f; // one unit in the last place below pi in single precision

std::string benchFileUrl(const std::filesystem::path& p) { return "file://" + std::filesystem::absolute(p).string(); }

std::string benchDirUrl(const std::filesystem::path& p) {
    std::string s = benchFileUrl(p);
    if (s.back() != '/') s += '/';
    return s;
}

NativeObject benchObject(std::string id, std::string kind, float x, float y, float z, float yaw = 0, float pitch = 0) {
    NativeObject o;
    o.id = std::move(id);
    o.kind = std::move(kind);
    o.transform = NativeTransform(x, y, z, yaw, pitch, 0);
    return o;
}

void benchModel(NativeObject& o, const BenchConfig& c, const std::string& base, float height) {
    o.assetUrl = benchFileUrl(c.modelsDir / (base + ".usdz"));
    o.assetFixups = std::vector<std::string>{"emissiveAsBase"};
    o.assetHeight = height;
}

NativeMaterial benchPreset(const std::string& preset, float tile) {
    NativeMaterial m;
    m.preset = preset;
    m.tilePerMeter = tile;
    return m;
}

NativeMaterial benchColour(std::vector<float> rgb, float roughness) {
    NativeMaterial m;
    m.rgb = std::move(rgb);
    m.roughness = roughness;
    return m;
}

// The object stays at the origin and the end points carry the position in room coordinates, so
// moving the transform as well would shift the wall twice. Without an opening, the openings field
// keeps its default.
NativeObject benchWall(std::string id, float x1, float z1, float x2, float z2, std::optional<NativeOpening> opening) {
    NativeObject o = benchObject(std::move(id), "wall", 0, 0, 0);
    NativeGeom g;
    g.x1 = x1;
    g.z1 = z1;
    g.x2 = x2;
    g.z2 = z2;
    g.h = 2.7f;
    g.t = 0.12f;
    if (opening) g.openings = std::vector<NativeOpening>{*opening};
    o.geom = g;
    o.material = benchPreset("plaster", 0.5f);
    return o;
}

// Unlike a wall, a box is placed by its transform, at floor level, and its geometry holds only the
// size.
NativeObject benchBox(std::string id, std::string name, float x, float z, NativeVec3 size, NativeMaterial m) {
    NativeObject o = benchObject(std::move(id), "prop", x, 0, z);
    o.name = std::move(name);
    NativeGeom g;
    g.size = size;
    o.geom = g;
    o.material = std::move(m);
    return o;
}

// Yaw and pitch toward the target (-0.3, 1.2, -1.0) from a head at 2.0 m, in single precision.
std::pair<float, float> benchAim(float x, float z) {
    // Yaw 0 looks along -z and positive yaw turns toward -x, hence both negated arguments. From
    // (-2.4, 1.6), dx is 2.1 and dz is -2.6, so yaw is atan2(-2.1, 2.6), about -38.9°. The pitch
    // drops 0.8 m over 3.34 m, about -13.5°.
    const float dx = -0.3f - x;
    const float dz = -1.0f - z;
    const float yaw = std::atan2(-dx, -dz) * 180.0f / kBenchPi;
    const float pitch = std::atan2(1.2f - 2.0f, std::sqrt(dx * dx + dz * dz)) * 180.0f / kBenchPi;
    return {yaw, pitch};
}

NativeLight benchSpot(float lumens, float priority) {
    NativeLight l;
    l.type = "spot";
    l.lumens = lumens;
    l.lux = 0;
    l.innerDeg = 22;
    l.outerDeg = 42;
    l.rgb = {1, 0.92f, 0.84f};
    l.castsShadow = true;
    l.radius = 14;
    l.emitterSize = 0.16f;
    l.priority = priority;
    // Shifts the light along -z, the direction benchAim treats as yaw 0.
    l.offset = NativeVec3{0, 0, -0.18f};
    return l;
}

} // namespace

// The base scene has 11 objects up to the camera, 16 for the eight rigs, 2 lamps and 3 grip items,
// 32 in all; the extra rigs insert 16 more between the rigs and the lamps. post and
// maxShadowedLights go into the environment unchecked.
NativeSnapshot benchSnapshot(const BenchConfig& c, bool extraRigs, const std::string& post,
                             std::int64_t maxShadowedLights) {
    NativeSnapshot s;
    auto& objects = s.objects;

    NativeObject floor = benchObject("floor", "floor", 0, 0, 0);
    NativeGeom fg;
    // Corners are x, z pairs that share their extremes with the wall end points below; change both
    // together.
    fg.polygon = std::vector<std::vector<float>>{{-3, -2.5f}, {3, -2.5f}, {3, 2.5f}, {-3, 2.5f}};
    floor.geom = fg;
    floor.material = benchPreset("parquet", 0.6f);
    objects.push_back(floor);
    objects.push_back(benchWall("wall-n", -3, -2.5f, 3, -2.5f, NativeOpening{2.2f, 1.6f, 1.4f, 0.9f, std::nullopt}));
    objects.push_back(benchWall("wall-e", 3, -2.5f, 3, 2.5f, std::nullopt));
    // Runs from +z to -z so that the west, north and east walls form one continuous path, each
    // starting where the previous one ends. The side at z = 2.5 has no wall.
    objects.push_back(benchWall("wall-w", -3, 2.5f, -3, -2.5f, NativeOpening{1.5f, 0.9f, 2.05f, 0, std::nullopt}));
    objects.push_back(benchBox("sofa", "Sedačka", -0.4f, -1.6f, {2.1f, 0.85f, 0.9f}, benchPreset("fabric", 1.5f)));
    objects.push_back(
        benchBox("table", "Stolek", -0.4f, -0.5f, {1.1f, 0.42f, 0.6f}, benchColour({0.25f, 0.16f, 0.09f}, 0.5f)));
    objects.push_back(
        benchBox("shelf", "Police", 2.6f, -1.2f, {0.35f, 1.9f, 1.2f}, benchColour({0.55f, 0.5f, 0.45f}, 0.7f)));

    NativeObject a1 = benchObject("actor-1", "actor", -0.9f, 0, -0.9f, 20);
    a1.name = "Jana";
    benchModel(a1, c, "women1", 1.68f);
    NativeObject a2 = benchObject("actor-2", "actor", 0.3f, 0, -1.0f, -30);
    a2.name = "Petra";
    benchModel(a2, c, "women1", 1.72f);
    NativeObject tripod = benchObject("cam-tripod", "stand", 0.2f, 0, 1.9f);
    benchModel(tripod, c, "kamerovy_stativ", 1.35f);
    // Position is relative to the tripod, which has no yaw: the camera ends up at (0.2, 1.38,
    // 1.9), pitched 6° down.
    NativeObject camA = benchObject("cam-a", "camera", 0, 1.38f, 0, 0, -6);
    camA.parentId = "cam-tripod";
    camA.name = "Kamera A";
    benchModel(camA, c, "sonyfx3", 0.14f);
    NativeCameraSpec lens;
    lens.fovDeg = 36;
    lens.aspect = 16.0f / 9.0f;
    lens.near = 0.05f;
    lens.far = 200;
    lens.lensHeight = 0;
    camA.camera = lens;
    // Copies the four locals, so later changes to them would not reach the scene.
    for (auto* o : {&a1, &a2, &tripod, &camA}) objects.push_back(*o);

    struct Rig {
        float x, z;
        const char* stand;
        const char* head;
        float lumens;
    };
    // A row's index becomes both its id and its priority, so reordering rows renames rigs and
    // changes their ranking.
    static constexpr std::array<Rig, 8> kRigs{{
        {-2.4f, 1.6f, "stativ", "nanlite300b", 30000},
        {2.2f, 1.4f, "stativ", "nanlite500b", 36000},
        {-2.5f, -0.3f, "cstand", "fresner", 9000},
        {2.4f, 0.2f, "stativ", "nanlite300b", 24000},
        {-1.2f, 2.1f, "stativ", "softbox", 8000},
        {1.4f, 2.1f, "cstand", "fresner", 9000},
        {-2.6f, -2.0f, "stativ", "nanlite500b", 7000},
        {2.6f, -2.1f, "stativ", "arri_mini_lf", 6000},
    }};
    for (std::size_t i = 0; i < kRigs.size(); ++i) {
        const Rig& r = kRigs[i];
        const auto [yaw, pitch] = benchAim(r.x, r.z);
        const std::string id = "rig-" + std::to_string(i);
        // The stand takes the yaw and the head only the pitch. The head inherits the stand's turn
        // as its child, so giving it the yaw too would apply it twice. Its height of 2.0 matches
        // the one benchAim assumes.
        NativeObject stand = benchObject(id, "stand", r.x, 0, r.z, yaw);
        benchModel(stand, c, r.stand, 1.95f);
        NativeObject head = benchObject(id + "-head", "light", 0, 2.0f, 0, 0, pitch);
        head.parentId = id;
        benchModel(head, c, r.head, 0.32f);
        // Priorities run from 20 down to 13, above the extra rigs' 5 down to -2.
        head.light = benchSpot(r.lumens, 20.0f - static_cast<float>(i));
        objects.push_back(stand);
        objects.push_back(head);
    }
    if (extraRigs) {
        for (int i = 0; i < 8; ++i) {
            // Eighths of a turn on an ellipse centred at z = -0.2, which stays inside the floor.
            // For i = 2 the angle is a quarter turn, giving x near 0 and z = 1.6 - 0.2 = 1.4.
            const float a = static_cast<float>(i) * 0.125f * 2.0f * kBenchPi;
            const float x = 1.9f * std::cos(a), z = 1.6f * std::sin(a) - 0.2f;
            const auto [yaw, pitch] = benchAim(x, z);
            const std::string id = "xrig-" + std::to_string(i);
            NativeObject stand = benchObject(id, "stand", x, 0, z, yaw);
            // Extra stands are parametric shapes and their heads carry only a light, so these rigs
            // add no model files.
            NativeParametric p;
            p.kind = "stand";
            p.height = 1.95f;
            p.width = 1.0f;
            stand.parametric = p;
            NativeObject head = benchObject(id + "-head", "light", 0, 2.0f, 0, 0, pitch);
            head.parentId = id;
            head.light = benchSpot(4000, 5.0f - static_cast<float>(i));
            objects.push_back(stand);
            objects.push_back(head);
        }
    }
    // Room positions without a parent. The first lamp sits just above the shelf, which is 1.9 high
    // at the same z.
    const NativeVec3 lamps[] = {{2.55f, 1.95f, -1.2f}, {-2.7f, 0.9f, 1.9f}};
    for (int i = 0; i < 2; ++i) {
        NativeObject lamp = benchObject("practical-" + std::to_string(i), "prop", lamps[i].x, lamps[i].y, lamps[i].z);
        lamp.name = "Lampa";
        NativeParametric p;
        p.kind = "sphere";
        p.width = 0.09f;
        p.segments = 32;
        lamp.parametric = p;
        NativeLight l;
        l.type = "point";
        l.lumens = 800;
        l.lux = 0;
        l.innerDeg = 20;
        l.outerDeg = 40;
        l.rgb = {1, 0.72f, 0.42f};
        // Leaves the rig spots and the sun as the shadow casters.
        l.castsShadow = false;
        l.radius = 4;
        l.emitterSize = 0;
        l.priority = 0;
        lamp.light = l;
        objects.push_back(lamp);
    }
    // Appends at floor level as soon as it is called, so the order of the calls below sets the
    // order of the last three objects.
    auto grip = [&](std::string id, std::string kind, std::string name, float x, float z, float yaw,
                    NativeParametric p) {
        NativeObject o = benchObject(std::move(id), std::move(kind), x, 0, z, yaw);
        o.name = std::move(name);
        o.parametric = std::move(p);
        objects.push_back(std::move(o));
    };
    NativeParametric frame;
    frame.kind = "frame";
    frame.height = 1.6f;
    frame.width = 1.2f;
    frame.length = 1.2f;
    frame.fabric = "diffusion";
    grip("frame-1", "grip", "Rám 4×4", -1.7f, 1.0f, 230, frame);
    NativeParametric flag;
    flag.kind = "flag";
    flag.height = 1.8f;
    flag.width = 0.6f;
    flag.length = 0.45f;
    flag.fabric = "black";
    grip("flag-1", "grip", "Flag", 1.6f, 0.9f, 140, flag);
    NativeParametric cstand;
    cstand.kind = "cstand";
    cstand.height = 1.5f;
    cstand.length = 1.0f;
    grip("cstand-1", "stand", "C-stand", 0.9f, 2.1f, 200, cstand);

    NativeEnv& env = s.env;
    env.hdriUrl = benchFileUrl(c.texturesDir / "lebombo_1k.exr");
    env.iblExponent = -1.5f;
    env.hdriBackground = true;
    env.backgroundRGB = std::vector<float>{0.05f, 0.05f, 0.05f};
    NativeSun sun;
    sun.azimuthDeg = 10;
    sun.elevationDeg = 28;
    sun.lux = 9000;
    sun.rgb = std::vector<float>{1, 0.93f, 0.82f};
    sun.castsShadow = true;
    env.sun = sun;
    env.maxShadowedLights = maxShadowedLights;
    env.post = post;
    env.bloomStrength = 0.7f;
    env.bloomThreshold = 0.8f;
    // Needs the directory form with its closing slash, unlike the single file named by hdriUrl.
    env.textureBase = benchDirUrl(c.texturesDir);
    return s;
}

} // namespace tarn::previs
