/*
 * Checks the light rig by applying records to bare entities and reading back the components,
 * materials and transforms, without rendering a picture. Two things are shared between the tests:
 * the feature level, which AtLevel switches for the length of a scope, and the texture cache,
 * which may still hold entries from an earlier test. Expected numbers are written out by hand or
 * worked out separately from the rig's own helpers.
 */
#include "entities/light_rig.h"

#include <gtest/gtest.h>

#include "scene/components.h"
#include "scene/feature_level.h"

namespace tarn {
namespace {

// Runs a body at one feature level and restores the default.
struct AtLevel {
    // The destructor sets os27 and not the level found on entry, so nested uses would end on os27
    // inside the outer scope.
    explicit AtLevel(scene::FeatureLevel l) { scene::setFeatureLevel(l); }
    ~AtLevel() { scene::setFeatureLevel(scene::FeatureLevel::os27); }
};

// The type is left at its default, which applyLight takes as a spot.
NativeLight spot(float inner, float outer) {
    NativeLight l;
    l.innerDeg = inner;
    l.outerDeg = outer;
    return l;
}

// Runs each light through applyLight at its level and compares the cone, the texture side and the
// shadow, then covers how shadows and components behave when the type changes.
TEST(LightRig, SpotConesTexturesAndShadows) {
    struct Case {
        const char* name;
        scene::FeatureLevel level;
        NativeLight light;
        // The angles expected on the component, not those put in.
        float inner, outer;
        int textureSide; // 0: none
    };
    NativeLight leaves = spot(20, 40);
    leaves.cookie = "leaves";
    NativeLight doors = spot(30, 60);
    // Four doors at 10 degrees on a cone of 60. The newer level keeps the cone and makes a texture
    // of side 96; the older one narrows it to 2 * 10 = 20 and the inner angle to 30 * 20 / 60 =
    // 10.
    doors.doors = std::vector<float>{10, 10, 10, 10, 0};
    NativeLight unknownCookie = spot(20, 40);
    // The capital letter makes it an unknown name: matching depends on case, and the light then
    // has no texture.
    unknownCookie.cookie = "Leaves";
    const Case cases[] = {
        {"inner above outer", scene::FeatureLevel::os27, spot(30, 20), 20, 20, 0},
        {"tiny outer", scene::FeatureLevel::os27, spot(20, 0.4f), 0.4f, 1, 0},
        {"cookie only", scene::FeatureLevel::os27, leaves, 20, 40, 256},
        {"unknown cookie", scene::FeatureLevel::os27, unknownCookie, 20, 40, 0},
        {"doors only", scene::FeatureLevel::os27, doors, 30, 60, 96},
        {"old: doors narrow the cone", scene::FeatureLevel::os26, doors, 10, 20, 0},
        {"old: cookie ignored", scene::FeatureLevel::os26, leaves, 20, 40, 0},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so the level is restored even when an ASSERT leaves the test
        // early.
        AtLevel level(c.level);
        auto e = scene::Entity::make("lightSource");
        LightRig::applyLight(c.light, *e, true, 1);
        const auto* s = e->get<scene::SpotLightComponent>();
        ASSERT_TRUE(s) << c.name;
        EXPECT_NEAR(s->innerAngleInDegrees, c.inner, 1e-4f) << c.name;
        EXPECT_NEAR(s->outerAngleInDegrees, c.outer, 1e-4f) << c.name;
        EXPECT_EQ(s->projectiveTexture ? s->projectiveTexture->texture->width() : 0, c.textureSide) << c.name;
        ASSERT_TRUE(s->shadow);
        // The bias for spots; directional lights use 1.0 instead.
        EXPECT_FLOAT_EQ(s->shadow->depthBias, 0.6f);
    }

    // A point light never has a shadow; switching it on does nothing.
    NativeLight point;
    point.type = "point";
    auto p = scene::Entity::make("p");
    LightRig::applyLight(point, *p, true, 2);
    // The default of 10000 lumens times the scale of 2.
    EXPECT_FLOAT_EQ(p->get<scene::PointLightComponent>()->intensity, 20000);
    LightRig::setShadow(true, point, *p);
    EXPECT_FALSE(p->has<scene::SpotLightComponent>());

    // A directional light's shadow stays off while the entity has a spot shadow.
    auto s = scene::Entity::make("s");
    LightRig::applyLight(spot(20, 40), *s, true, 1);
    NativeLight dir;
    dir.type = "directional";
    // The spot's shadow already counts as on, so the call returns before it looks for a
    // directional component.
    LightRig::setShadow(true, dir, *s);
    EXPECT_FALSE(s->has<scene::DirectionalLightComponent>());
    // With a matching record the same entity's shadow does go off, and the spot component itself
    // stays.
    LightRig::setShadow(false, spot(20, 40), *s);
    EXPECT_FALSE(s->get<scene::SpotLightComponent>()->shadow);

    // Re-applying as another type replaces the component.
    LightRig::applyLight(dir, *s, true, 1);
    // Only one kind of light may be left, or the entity would shine as both.
    EXPECT_FALSE(s->has<scene::SpotLightComponent>());
    EXPECT_FLOAT_EQ(s->get<scene::DirectionalLightComponent>()->shadowMaximumDistance, 15);
}

// The first check runs at the default level, where the bias is left to the camera. After the
// switch 2^3 = 8 applies, and a missing bias counts as 1.
TEST(LightRig, IntensityScaleByLevel) {
    EXPECT_FLOAT_EQ(LightRig::intensityScale(3.0f), 1.0f);
    AtLevel old(scene::FeatureLevel::os26);
    EXPECT_FLOAT_EQ(LightRig::intensityScale(3.0f), 8.0f);
    EXPECT_FLOAT_EQ(LightRig::intensityScale(std::nullopt), 1.0f);
}

// Follows one key through the cache: made, found again, pushed out by newer ones and made anew. It
// holds whatever earlier tests left behind, because those older entries are dropped first.
TEST(LightRig, CookieKeysAndCache) {
    const auto doors = BarnDoors::parse(std::vector<float>{10, 12, 15, 15, 2});
    EXPECT_EQ(LightRig::cookieKey(std::nullopt, CookiePattern::leaves, 20), "-|leaves|20.00");
    // The door values carry one decimal and the half angle two.
    EXPECT_EQ(LightRig::cookieKey(doors, CookiePattern::window, 20), "10.0|12.0|15.0|15.0|2.0|window|20.00");

    const auto first = LightRig::cookieTexture(doors, std::nullopt, 1.0f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, LightRig::cookieTexture(doors, std::nullopt, 1.0f)); // cached
    const std::string firstKey = LightRig::cookieKey(doors, std::nullopt, 1.0f);
    // Adds the half angles 2 to 48, which together with the first makes exactly 48 entries, the
    // most the cache holds.
    for (int i = 1; i < 48; ++i) LightRig::cookieTexture(doors, std::nullopt, 1.0f + i);
    EXPECT_TRUE(LightRig::isCookieTextureCached(firstKey));
    // The key keeps the 100 although the image is drawn with 89, so this is a new entry and pushes
    // out the oldest, the one at 1 degree.
    LightRig::cookieTexture(doors, std::nullopt, 100.0f); // the 49th
    EXPECT_FALSE(LightRig::isCookieTextureCached(firstKey));
    EXPECT_TRUE(LightRig::isCookieTextureCached(LightRig::cookieKey(doors, std::nullopt, 2.0f)));
    // The earlier hit did not protect the first texture, so it is drawn again as a new object.
    // That in turn pushes out the entry at 2 degrees, now the oldest.
    const auto again = LightRig::cookieTexture(doors, std::nullopt, 1.0f);
    EXPECT_NE(again, first);
    EXPECT_TRUE(LightRig::isCookieTextureCached(firstKey));
    EXPECT_FALSE(LightRig::isCookieTextureCached(LightRig::cookieKey(doors, std::nullopt, 2.0f)));

    // The mask through the doors: open on the axis, closed past the top door.
    const auto tex = LightRig::cookieTexture(doors, std::nullopt, 30.0f);
    float texel[4];
    // Texel 48 of 96 lies just off the middle, about 0.3 degrees from the axis, so no door reaches
    // it.
    tex->texel(48, 48, texel);
    EXPECT_FLOAT_EQ(texel[0], 1.0f);
    tex->texel(48, 0, texel); // row 0: the light's up, about 29 degrees
    EXPECT_FLOAT_EQ(texel[0], 0.0f);
}

// Covers the brightness rule first, then which models count as faces and what their materials
// become.
TEST(LightRig, FacesAndBrightness) {
    NativeLight l;
    l.faceCd = 500;
    // 500 over the floored area of 0.001 would be 500000; the cap makes it 24.
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0.0001f), 24);
    l.faceCd = 1;
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0.5f), 2);
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0), 24); // area floored at 0.001, then capped
    l.faceCd = 0;
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0.5f), 0);
    // Without faceCd only the lumens decide: the default gives 1, and 0 lumens gives 0.
    l.faceCd.reset();
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0.5f), 1);
    l.lumens = 0;
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(l, 0.5f), 0);
    EXPECT_FLOAT_EQ(LightRig::faceBrightness(std::nullopt, 0.5f), 0);

    // A "lightFace" whose children are unnamed models restyles them, parents first.
    auto root = scene::Entity::make("head");
    auto face = scene::Entity::make("lightFace");
    auto inner = scene::Entity::make();
    // Two material slots, so that the check below shows both restyled and none dropped.
    inner->set(scene::ModelComponent{nullptr, {scene::UnlitMaterial{}, scene::UnlitMaterial{}}});
    face->addChild(inner);
    root->addChild(face);
    auto other = scene::Entity::make("body");
    // A model beside the face, not below it, which must stay out of the list.
    other->set(scene::ModelComponent{nullptr, {}});
    root->addChild(other);
    EXPECT_EQ(LightRig::lightFaceModels(*root), std::vector<scene::Entity*>{inner.get()});
    NativeLight red;
    red.rgb = {1, 0, 0};
    // This light has no faceCd and keeps its default lumens, so the brightness is 1 and the colour
    // comes out as full red.
    LightRig::updateLightFaces(red, root.get(), 0.02f);
    const auto& mats = inner->get<scene::ModelComponent>()->materials;
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(std::get<scene::UnlitMaterial>(mats[1]).color, glm::vec4(1, 0, 0, 1));
    // Without a light the faces turn black, not back to their former material.
    LightRig::updateLightFaces(std::nullopt, root.get(), 0.02f);
    EXPECT_EQ(std::get<scene::UnlitMaterial>(inner->get<scene::ModelComponent>()->materials[0]).color,
              glm::vec4(0, 0, 0, 1));
    LightRig::updateLightFaces(red, nullptr, 0.02f); // no entity: nothing
}

TEST(LightRig, SourceAimAndSun) {
    NativeLight l;
    l.offset = NativeVec3{1, 2, 3};
    l.aim = NativeVec3{0, 0, 1}; // straight back: a half turn about +y
    auto source = LightRig::makeLightSource(l, 1);
    EXPECT_EQ(source->name(), "lightSource");
    EXPECT_EQ(source->position(), glm::vec3(1, 2, 3));
    // The default emitter size is above zero, so the source gets a disc.
    auto emitter = source->findEntity("lightEmitter");
    ASSERT_TRUE(emitter);
    EXPECT_FALSE(emitter->get<scene::DynamicLightShadowComponent>()->castsShadow);
    EXPECT_FALSE(source->get<scene::SpotLightComponent>()->shadow);
    const glm::vec3 forward = source->orientation() * glm::vec3(0, 0, -1);
    EXPECT_NEAR(forward.z, 1, 1e-5f);

    // The aims cover both ways to turn: the first two are at or within a right angle of -z and
    // take one arc, the last two lie past it and take two. The last is only just past the switch.
    for (glm::vec3 aim :
         {glm::vec3(1, 0, 0), glm::vec3(0, -1, -1), glm::vec3(0.3f, 0.2f, 0.9f), glm::vec3(0, 1, 0.001f)}) {
        NativeLight a;
        a.aim = NativeVec3{aim.x, aim.y, aim.z};
        auto e = scene::Entity::make();
        LightRig::applyAim(a, *e);
        // Lights shine along -z, so the turned -z has to match the normalized aim.
        const glm::vec3 f = e->orientation() * glm::vec3(0, 0, -1);
        const glm::vec3 want = glm::normalize(aim);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], want[i], 1e-4f);
    }
    // A tiny aim leaves the orientation; none resets it.
    auto e = scene::Entity::make();
    e->setOrientation(glm::angleAxis(1.0f, glm::vec3(0, 1, 0)));
    NativeLight tiny;
    tiny.aim = NativeVec3{0, 0, 1e-6f};
    LightRig::applyAim(tiny, *e);
    // The aim's length of 1e-6 is under the limit of 1e-5, so the turn of 1 radian stays, with w =
    // cos(0.5).
    EXPECT_NEAR(e->orientation().w, std::cos(0.5f), 1e-6f);
    LightRig::applyAim(NativeLight{}, *e);
    EXPECT_EQ(e->orientation(), glm::quat(1, 0, 0, 0));

    struct SunCase {
        const char* name;
        NativeSun sun;
        glm::vec3 position;
    };
    NativeSun plain;
    plain.lux = 1000;
    // An elevation below the horizon, to show that it is raised to 1 degree.
    NativeSun low = plain;
    low.elevationDeg = -10;
    low.azimuthDeg = 180;
    NativeSun twoValues = plain;
    // A direction needs three values; with two the angles are used.
    twoValues.direction = std::vector<float>{1, 0};
    NativeSun zero = plain;
    zero.direction = std::vector<float>{0, 0, 0};
    NativeSun given = plain;
    // Almost straight up, close to the up vector that aimSun passes to look(), where an
    // orientation is hardest to find. The NaN check below guards this case.
    given.direction = std::vector<float>{0, 2, 0.0001f};
    const float s1 = std::sin(1 * 3.1415925f / 180), c1 = std::cos(1 * 3.1415925f / 180);
    const SunCase suns[] = {
        {"default", plain, 20.0f * glm::vec3(0, 0.573576f, 0.819152f)},
        {"raised to 1 degree", low, 20.0f * glm::vec3(0, s1, c1)},
        {"two values ignored", twoValues, 20.0f * glm::vec3(0, 0.573576f, 0.819152f)},
        {"zero direction uses the angles", zero, 20.0f * glm::vec3(0, 0.573576f, 0.819152f)},
        {"direction", given, 20.0f * glm::normalize(glm::vec3(0, 2, 0.0001f))},
    };
    for (const auto& c : suns) {
        auto sun = LightRig::makeSun(c.sun, 0, 1);
        EXPECT_EQ(sun->name(), "sun");
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(sun->position()[i], c.position[i], 1e-3f) << c.name;
        const glm::vec3 f = sun->orientation() * glm::vec3(0, 0, -1);
        // The light has to point from the sun's place back to the origin, so the dot product with
        // the reversed position is 1.
        EXPECT_NEAR(glm::dot(f, -glm::normalize(c.position)), 1.0f, 1e-4f) << c.name;
        EXPECT_FALSE(std::isnan(sun->orientation().w)) << c.name;
        const auto* d = sun->get<scene::DirectionalLightComponent>();
        ASSERT_TRUE(d);
        EXPECT_FLOAT_EQ(d->intensity, 1000);
        // The records set neither castsShadow nor a colour: the shadow is then on and the light
        // white.
        EXPECT_TRUE(d->shadow);
        EXPECT_EQ(d->color, glm::vec3(1));
    }
}

TEST(LightRig, ToneMappingAndColours) {
    auto camera = scene::Entity::make("camera");
    {
        // In its own scope, so that the level is back at os27 for the checks after it.
        AtLevel old(scene::FeatureLevel::os26);
        EXPECT_FALSE(LightRig::applyToneMapping(*camera, true));
        EXPECT_FALSE(camera->has<scene::ToneMappingComponent>());
    }
    EXPECT_TRUE(LightRig::applyToneMapping(*camera, true));
    EXPECT_FALSE(camera->get<scene::ToneMappingComponent>()->filmic);
    EXPECT_FLOAT_EQ(camera->get<scene::ToneMappingComponent>()->exposure, -5);
    // False means that the linear curve is not in force, not that the call failed: the filmic
    // curve is set.
    EXPECT_FALSE(LightRig::applyToneMapping(*camera, false));
    EXPECT_TRUE(camera->get<scene::ToneMappingComponent>()->filmic);

    const auto white = LightRig::cgColor({1, 1, 1, 1}, true);
    EXPECT_EQ(white.space, LightRig::ColorSpace::extendedLinearSRGB);
    // White is 1 in linear light as well, so only the division by 32 shows, giving 0.03125. Alpha
    // stays at 1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(white.components[i], 1.0f / 32, 1e-6f);
    EXPECT_FLOAT_EQ(white.components[3], 1);
    const auto plain = LightRig::cgColor({0.5f, 0.2f, 0.1f, 0.7f}, false);
    EXPECT_EQ(plain.space, LightRig::ColorSpace::sRGB);
    // Outside the linear mode the colour passes through without any conversion.
    EXPECT_EQ(plain.components, glm::vec4(0.5f, 0.2f, 0.1f, 0.7f));
}

} // namespace
} // namespace tarn
