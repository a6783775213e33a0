/*
 * Checks how scene objects turn into entities: which children makeContent hangs under "content",
 * when visualKey changes, and what the pick box, selection ring, material, light and backdrop
 * helpers yield. Small builders make bare records, and each test then fills in just the optional
 * fields that steer the choice under test. Most tests compare child names or exact sizes. The last
 * one feeds extreme numbers through the same calls, along with the light rig, and mainly asks that
 * they finish with a bounded vertex count.
 */
#include "entities/entity_factory.h"

#include <gtest/gtest.h>

#include "entities/light_rig.h"
#include "scene/components.h"

namespace tarn {
namespace {

using namespace EntityFactory;

// Direct children only, in the order they were added, so comparing with a list checks names, count
// and order together but says nothing of deeper levels.
std::vector<std::string> childNames(const scene::Entity& e) {
    std::vector<std::string> out;
    for (const auto& c : e.children()) out.push_back(c->name());
    return out;
}

NativeParametric parametric(const std::string& kind) {
    NativeParametric p;
    p.kind = kind;
    return p;
}

// resize fills the list with default-constructed bones, so only the height and the bone count
// differ between skeletons made here.
NativeSkeleton skeleton(float height, std::size_t bones) {
    NativeSkeleton s;
    s.height = height;
    s.bones.resize(bones);
    return s;
}

// Every optional field stays unset, so a test that adds one field sees the effect of that field
// alone.
NativeObject object(const std::string& kind) {
    NativeObject o;
    o.id = "o1";
    o.kind = kind;
    return o;
}

// The body flag has three states: true, false and absent. The remaining numbers are plain finite
// sizes that let a head be built.
NativeParametric headRecord(std::optional<bool> body) {
    NativeParametric p;
    p.kind = "lightHead";
    NativeLightHead h;
    h.shape = "bare";
    h.r = 0.1f;
    h.len = 0.2f;
    h.front = -0.1f;
    h.cobR = 0.05f;
    h.emitterArea = 0.01f;
    h.body = body;
    p.lightHead = h;
    return p;
}

// One table for the choice makeContent makes from kind, asset, nodes, parametric and skeleton.
// Each row stores a copy of the object, so a block can go on changing its own object and push it
// again without altering earlier rows.
TEST(EntityFactory, ContentByKind) {
    NativeGeom geom;
    struct Case {
        const char* name;
        NativeObject o;
        std::vector<std::string> children;
    };
    std::vector<Case> cases;
    cases.push_back({"marker", object("marker"), {}});
    {
        // A marker stays empty even when an asset, a geometry and a parametric record are all
        // present, so the kind is decided before any of them.
        auto o = object("marker");
        o.assetUrl = "https://x/m.usdz";
        o.geom = geom;
        o.parametric = parametric("stand");
        cases.push_back({"marker with everything", o, {}});
    }
    cases.push_back({"wall without geom", object("wall"), {}});
    cases.push_back({"floor without geom", object("floor"), {}});
    cases.push_back({"grip proxy", object("grip"), {"box"}});
    cases.push_back({"part", object("part"), {}});
    cases.push_back({"light head", object("light"), {"parametric:head"}});
    cases.push_back({"camera body", object("camera"), {"parametric:cameraBody"}});
    {
        auto o = object("actor");
        o.assetUrl = "https://x/actor.usdz";
        // A skeleton with no bones is still a skeleton: the last row of this block gets its puppet
        // from it. While an asset is set, the same skeleton gives no puppet.
        o.skeleton = skeleton(1.8f, 0);
        cases.push_back({"actor with asset: placeholder, no puppet", o, {"placeholder"}});
        // An empty node list counts as present. That alone moves the actor from the placeholder to
        // the proxy box, and a parametric record then takes the place of the box.
        o.nodes = LossyList<NativeNodePose>{};
        cases.push_back({"actor with asset and nodes: proxy box", o, {"box"}});
        o.parametric = parametric("mannequin");
        cases.push_back({"actor with asset, nodes, parametric", o, {"parametric:mannequin"}});
        // Nodes and parametric are still set here, so the puppet wins over both once the asset is
        // gone.
        o.assetUrl.reset();
        cases.push_back({"actor without asset: puppet", o, {"puppet"}});
    }
    {
        auto o = object("light");
        o.assetUrl = "https://x/fixture.usdz";
        // The parametric record is ignored in favour of the placeholder until nodes are present,
        // as the next row shows. A lightHead record behaves differently and is built at once,
        // which the light head test below relies on.
        o.parametric = parametric("stand");
        cases.push_back({"light, asset, no head, no nodes", o, {"placeholder"}});
        o.nodes = LossyList<NativeNodePose>{};
        cases.push_back({"light, asset, no head, nodes", o, {"parametric:stand"}});
    }
    {
        auto o = object("stand");
        o.assetUrl = "https://x/stand.usdz";
        o.nodes = LossyList<NativeNodePose>{};
        cases.push_back({"stand with nodes, no parametric", o, {"box"}});
    }
    // An empty environment means no material loader and no translight hook, so results depend on
    // the object alone and nothing is loaded.
    for (const auto& c : cases) {
        auto content = makeContent(c.o, ContentEnv{});
        EXPECT_EQ(content->name(), "content");
        EXPECT_EQ(childNames(*content), c.children) << c.name;
    }
}

TEST(EntityFactory, TranslightPropGoesToItsBuilder) {
    auto prop = object("prop");
    prop.translight = NativeTranslight{"https://x/t.jpg", 3, 2, 1};
    // A parametric record is set as well, to show that the translight is chosen before it.
    prop.parametric = parametric("stand");
    int calls = 0;
    ContentEnv env;
    env.addTranslight = [&calls](const NativeTranslight& t, scene::Entity& content) {
        ++calls;
        EXPECT_EQ(t.width, 3);
        content.addChild(scene::Entity::make("translight"));
    };
    EXPECT_EQ(childNames(*makeContent(prop, env)), std::vector<std::string>{"translight"});
    EXPECT_EQ(calls, 1);
    // Without the hook the content is empty rather than falling back to the stand, so the
    // parametric record is not used as a substitute.
    EXPECT_TRUE(makeContent(prop, ContentEnv{})->children().empty());
}

TEST(EntityFactory, ProxyBoxPlaceholderAndLightHeadBody) {
    auto grip = makeContent(object("grip"), ContentEnv{});
    // The default proxy is half a metre wide and high and rests on the floor: y runs from 0 to
    // 0.5, not from -0.25 to 0.25.
    auto box = grip->findEntity("box");
    ASSERT_TRUE(box);
    const auto& b = box->get<scene::ModelComponent>()->mesh->bounds();
    EXPECT_NEAR(b.min.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b.max.y, 0.5f, 1e-6f);
    EXPECT_NEAR(b.max.x - b.min.x, 0.5f, 1e-6f);

    // Wrapper and model child share one name, so the child is taken by index; a search by name
    // could be satisfied by the wrapper.
    auto placeholder = makePlaceholder(object("prop"));
    ASSERT_EQ(placeholder->name(), "placeholder");
    ASSERT_EQ(placeholder->children().size(), 1u);
    auto model = placeholder->children()[0];
    EXPECT_EQ(model->name(), "placeholder");
    const auto& pb = model->get<scene::ModelComponent>()->mesh->bounds();
    // A centre at 0.25 with a full height of 0.5 puts the underside at 0, on the floor like the
    // proxy box.
    EXPECT_NEAR(pb.center().y, 0.25f, 1e-6f);
    EXPECT_NEAR(pb.extents().x, 0.3f, 1e-6f);
    EXPECT_NEAR(pb.extents().y, 0.5f, 1e-6f);
    const auto& mat = std::get<scene::PhysicallyBasedMaterial>(model->get<scene::ModelComponent>()->materials[0]);
    EXPECT_TRUE(mat.blending.transparent);
    EXPECT_FLOAT_EQ(mat.blending.opacity, 0.35f);

    // A light waiting for its fixture shows the whole head; the modifier then
    // comes without the housing, and only when the head has no body.
    auto light = object("light");
    light.assetUrl = "https://x/fixture.usdz";
    light.parametric = headRecord(false);
    auto content = makeContent(light, ContentEnv{});
    auto head = content->findEntity("parametric:lightHead");
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->findEntity("body"));
    // A fresh content entity isolates what attachLightModifier adds by itself, without the head
    // that makeContent has already built.
    auto emptyContent = scene::Entity::make("content");
    attachLightModifier(light, *emptyContent);
    ASSERT_EQ(childNames(*emptyContent), std::vector<std::string>{"lightModifier"});
    EXPECT_FALSE(emptyContent->findEntity("body"));
    // An absent flag counts the same as true: only an explicit false makes the modifier appear.
    for (std::optional<bool> body : {std::optional<bool>(true), std::optional<bool>()}) {
        light.parametric = headRecord(body);
        auto c = scene::Entity::make("content");
        attachLightModifier(light, *c);
        EXPECT_TRUE(c->children().empty());
    }
}

TEST(EntityFactory, VisualKey) {
    // Eight separators for nine fields: unset fields stay as empty text, so a value cannot slide
    // into the place of its neighbour.
    EXPECT_EQ(visualKey(object("prop"), false), "prop||||||||");

    auto o = object("prop");
    o.assetUrl = "https://cdn.example/a/model.usdz?sig=1#x";
    o.assetHeight = 2.0f;
    o.translight = NativeTranslight{"https://x/t.jpg", 1.8f, 2.0f, 1.0f};
    o.skeleton = skeleton(1.8f, 2);
    const std::string key = visualKey(o, false);
    // The query and fragment are gone from the asset address, while the translight gives its width
    // and height and the skeleton its height and bone count. The empty places belong to fields
    // this object leaves unset.
    EXPECT_EQ(key, "prop|https://cdn.example/a/model.usdz||2.0||||tl:1.8x2.0|sk:1.8:2");

    struct Change {
        const char* name;
        void (*apply)(NativeObject&);
        bool changes;
    };
    // Rows marked false are values that may change on a live object without a rebuild; rows marked
    // true must force one. When a new field starts to shape the built content, it needs a place in
    // the key and a row here.
    const Change changes[] = {
        {"asset query", [](NativeObject& x) { x.assetUrl = "https://cdn.example/a/model.usdz?sig=2"; }, false},
        {"translight url", [](NativeObject& x) { x.translight->url = "https://x/other.jpg"; }, false},
        {"translight gain", [](NativeObject& x) { x.translight->gain = 3; }, false},
        {"transform", [](NativeObject& x) { x.transform.x = 5; }, false},
        {"light", [](NativeObject& x) { x.light = NativeLight{}; }, false},
        {"face",
         [](NativeObject& x) {
             x.face = NativeFace{100, {1, 1, 1}, 0.1f};
         },
         false},
        {"pose",
         [](NativeObject& x) {
             // Only the root position moves. The bone count is unchanged, so a new pose keeps the
             // puppet that is already built.
             x.skeleton->rootT = {1, 2, 3};
         },
         false},
        {"translight width", [](NativeObject& x) { x.translight->width = 2.5f; }, true},
        {"bone count", [](NativeObject& x) { x.skeleton->bones.pop_back(); }, true},
        {"asset path", [](NativeObject& x) { x.assetUrl = "https://cdn.example/b/model.usdz"; }, true},
        {"fixups",
         [](NativeObject& x) {
             x.assetFixups = std::vector<std::string>{"a", "b"};
         },
         true},
        {"material", [](NativeObject& x) { x.material = NativeMaterial{}; }, true},
    };
    for (const auto& c : changes) {
        // A fresh copy per row keeps the changes from adding up, so each row is measured against
        // the same starting key.
        auto changed = o;
        c.apply(changed);
        EXPECT_EQ(visualKey(changed, false) != key, c.changes) << c.name;
    }

    // Texture URLs differing only in their query give one key; an unparsable text stays.
    auto textured = object("wall");
    textured.material = NativeMaterial{};
    textured.material->textures = NativeTextures{"https://t/c.jpg?a=1", "not a url", std::nullopt};
    auto other = textured;
    other.material->textures->color = "https://t/c.jpg?a=2";
    EXPECT_EQ(visualKey(textured, false), visualKey(other, false));
    EXPECT_NE(visualKey(textured, false).find("not a url"), std::string::npos);

    // Geometry and parametric data leave the key once a node-rigged model has loaded, except for lights.
    for (const char* kind : {"prop", "light"}) {
        auto rigged = object(kind);
        rigged.nodes = LossyList<NativeNodePose>{};
        rigged.parametric = parametric("stand");
        // Only the parametric height differs between the two objects, so any difference between
        // their keys comes from the parametric field.
        auto changed = rigged;
        changed.parametric->height = 3.0f;
        const bool isLight = std::string(kind) == "light";
        EXPECT_NE(visualKey(rigged, false), visualKey(changed, false)) << kind;
        // With the model loaded the prop's keys become equal and the light's stay different.
        // Dropping the exception for lights would leave a light's parametric parts stale after an
        // edit.
        EXPECT_EQ(visualKey(rigged, true) != visualKey(changed, true), isLight) << kind;
    }
    // Absent and present-but-default optionals differ.
    auto a = object("wall"), b = object("wall");
    a.geom = NativeGeom{};
    b.geom = NativeGeom{};
    b.geom->h = 0.0f;
    EXPECT_NE(visualKey(a, false), visualKey(b, false));
}

TEST(EntityFactory, PickBoxSelectionRingAndMaterials) {
    auto e = scene::Entity::make("n");
    // A default box has had no point added and is empty. The id must be absent too: an entity gets
    // both the collision shape and the id, or neither.
    addPickBox(*e, "id1", scene::BoundingBox{});
    EXPECT_FALSE(e->has<scene::CollisionComponent>());
    EXPECT_FALSE(e->has<PrevisIdComponent>());
    addPickBox(*e, "id1", std::nullopt); // no models: empty visual bounds
    EXPECT_FALSE(e->has<PrevisIdComponent>());

    scene::BoundingBox point;
    // One point gives a box that is not empty but has zero size, so all three axes are raised to
    // the 5 cm minimum while the centre stays at the point.
    point.add({1, 2, 3});
    addPickBox(*e, "id1", point);
    ASSERT_TRUE(e->has<PrevisIdComponent>());
    EXPECT_EQ(e->get<PrevisIdComponent>()->id, "id1");
    const auto* col = e->get<scene::CollisionComponent>();
    ASSERT_EQ(col->shapes.size(), 1u);
    EXPECT_EQ(col->mode, scene::CollisionComponent::Mode::trigger);
    EXPECT_EQ(col->shapes[0].boxSize, glm::vec3(0.05f));
    EXPECT_EQ(col->shapes[0].offset.translation, glm::vec3(1, 2, 3));

    // Without bounds: the entity's own model bounds.
    auto grip = makeContent(object("grip"), ContentEnv{});
    // The grip's proxy box spans y from 0 to 0.5, so the shape is centred at 0.25.
    addPickBox(*grip, "g", std::nullopt);
    EXPECT_NEAR(grip->get<scene::CollisionComponent>()->shapes[0].offset.translation.y, 0.25f, 1e-5f);

    auto ring = makeSelectionRing(0.2f);
    auto model = ring->findEntity("selectionRing");
    ASSERT_TRUE(model);
    const auto& part = model->get<scene::ModelComponent>()->mesh->parts()[0];
    // Two circles of 49 points make 98, the first point of each being repeated to close the loop.
    // The 48 segments between them take two triangles each, hence six indices per segment.
    EXPECT_EQ(part.positions.size(), 98u);
    EXPECT_EQ(part.indices.size(), 48u * 6);
    // Point 1 lies on the outer circle: the radius of 0.2 plus 0.035. The ring floats 6 mm above
    // the entity's origin.
    EXPECT_NEAR(part.positions[1].x, 0.235f, 1e-6f);
    EXPECT_FLOAT_EQ(part.positions[0].y, 0.006f);
    EXPECT_FALSE(ring->get<scene::DynamicLightShadowComponent>()->castsShadow);

    scene::PhysicallyBasedMaterial red;
    red.baseColorTint = {1, 0, 0, 1};
    for (const char* name : {"glass", "windowFrame", "wall"}) {
        auto target = scene::Entity::make(name);
        target->set(scene::ModelComponent{nullptr, {scene::UnlitMaterial{}, scene::UnlitMaterial{}}});
        replaceMaterials(*target, red);
        const auto& mats = target->get<scene::ModelComponent>()->materials;
        ASSERT_EQ(mats.size(), 2u);
        // The second slot is checked because a replacement that stopped after the first would
        // otherwise pass.
        EXPECT_EQ(std::holds_alternative<scene::PhysicallyBasedMaterial>(mats[1]), std::string(name) == "wall") << name;
    }
    EXPECT_EQ(movableKinds().size(), 7u);
    EXPECT_TRUE(movableKinds().count("prop"));
    EXPECT_FALSE(movableKinds().count("wall"));
}

TEST(EntityFactory, HdriColumnShift) {
    struct Case {
        int width;
        float yaw;
        std::int64_t shift;
    };
    // The shift is a quarter of the width minus the yaw's share of a turn: 1000 / 4 - 45 / 360 *
    // 1000 = 125. A yaw that is not finite counts as 0 and gives the quarter, 256 of 1024.
    const Case cases[] = {
        {1024, 0, 256},       {1024, 90, 0}, {1024, -90, 512}, {1000, 45, 125}, {1024, std::nanf(""), 256},
        {1024, INFINITY, 256}};
    for (const auto& c : cases) EXPECT_EQ(hdriColumnShift(c.width, c.yaw), c.shift) << c.width << " " << c.yaw;
    // Halves go away from zero on the value before any turn is taken off:
    // 1 − 405/90 = −3.5 gives −4, the same column as 0, not as 1.
    const auto column = [](int w, float yaw) { return ((hdriColumnShift(w, yaw) % w) + w) % w; };
    EXPECT_EQ(column(4, 405), 0);
    EXPECT_EQ(column(4, 45), 1);   // 0.5 gives 1
    EXPECT_EQ(column(4, -315), 1); // 4.5 gives 5
    EXPECT_EQ(column(4, 765), 0);  // −7.5 gives −8
    // A yaw far beyond a turn still gives the right column modulo the width.
    for (float yaw : {1e30f, -3e38f, 7200.0f + 45.0f}) {
        const std::int64_t s = hdriColumnShift(1000, yaw);
        // Whole turns are removed from the expected value first, since one turn is exactly 1000
        // columns and cannot change the column. Only the columns are compared, because the raw
        // shift may differ by whole widths.
        const double exact = 250.0 - std::fmod(double(yaw), 360.0) / 360.0 * 1000.0;
        EXPECT_EQ(((s % 1000) + 1000) % 1000, ((std::int64_t(std::llround(exact)) % 1000) + 1000) % 1000) << yaw;
    }
}

TEST(EntityFactory, LightFacesOfObjects) {
    // A glowing prop face gets the face's colour at cd / area.
    auto prop = object("prop");
    prop.face = NativeFace{0.5f, {1, 0, 0}, 0.1f};
    auto content = scene::Entity::make("content");
    auto face = scene::Entity::make("lightFace");
    // The face starts with an empty material list, so attachLight has to supply the one material,
    // not merely recolour an existing one.
    face->set(scene::ModelComponent{nullptr, {}});
    content->addChild(face);
    attachLight(prop, *content);
    const auto& mats = face->get<scene::ModelComponent>()->materials;
    ASSERT_EQ(mats.size(), 1u);
    // 0.5 cd over an area of 0.1 gives 5, multiplied into the red colour. The result is above 1
    // and is not clamped.
    EXPECT_FLOAT_EQ(std::get<scene::UnlitMaterial>(mats[0]).color.r, 5.0f);
    EXPECT_FLOAT_EQ(std::get<scene::UnlitMaterial>(mats[0]).color.g, 0.0f);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// Values no scene should send still build something or nothing, never undefined behaviour.
TEST(EntityFactory, HostileValuesBuildWithoutFaults) {
    // NaN fails every ordered comparison, the values near 3e38 overflow to infinity when doubled,
    // and zero and -1 make sizes empty or inverted. Each gets past a different kind of range
    // check.
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f, 0.0f, -1.0f};
    for (float v : bad) {
        std::vector<NativeObject> objects;
        auto wall = object("wall");
        wall.geom = NativeGeom{};
        wall.geom->x2 = v;
        wall.geom->h = v;
        wall.geom->t = v;
        wall.geom->cove = v;
        wall.geom->openings = std::vector<NativeOpening>{{v, v, v, v, std::nullopt}, {0.5f, v, 1, v, std::nullopt}};
        objects.push_back(wall);
        // A second wall with only the height bad and a finite cove, so that the other bad fields
        // cannot end the build before the height is used.
        auto sized = object("wall");
        sized.geom = NativeGeom{};
        sized.geom->h = v;
        sized.geom->cove = 1;
        objects.push_back(sized);
        auto floor = object("floor");
        floor.geom = NativeGeom{};
        // With v at 0 this is a proper triangle whose last point repeats the first; the other
        // values give corners that are not finite, very far away or inverted.
        floor.geom->polygon = std::vector<std::vector<float>>{{v, 0}, {1, v}, {0, 1}, {v, v}};
        objects.push_back(floor);
        auto ceiling = floor;
        ceiling.kind = "ceiling";
        objects.push_back(ceiling);
        auto light = object("light");
        light.light = NativeLight{};
        light.light->innerDeg = v;
        light.light->outerDeg = v;
        light.light->faceCd = v;
        // One bad door angle among ordinary ones, in a list of five.
        light.light->doors = std::vector<float>{v, 1, 1, 1, 1};
        light.light->cookie = "leaves";
        light.parametric = parametric("lightHead");
        light.parametric->lightHead = NativeLightHead{};
        light.parametric->lightHead->shape = "softbox";
        light.parametric->lightHead->r = v;
        light.parametric->lightHead->modDepth = v;
        // Negative counts here and in the sphere's segments must not reach a loop bound or an
        // allocation as a huge unsigned number.
        light.parametric->lightHead->modSides = -5;
        light.parametric->lightHead->emitterArea = v;
        light.parametric->lightHead->modStretch = std::vector<float>{v, v};
        objects.push_back(light);
        auto sphere = object("prop");
        sphere.parametric = parametric("sphere");
        sphere.parametric->width = v;
        sphere.parametric->segments = -3;
        objects.push_back(sphere);
        auto actor = object("actor");
        actor.skeleton = skeleton(v, 2);
        actor.skeleton->rootT = {v, v, v};
        actor.skeleton->rootQ = {v, v, v, v};
        actor.skeleton->bones[0].t = {v, v, v};
        actor.skeleton->bones[0].parts = {NativeBonePart{{v, 0, 0}, {0, v, 0}, v}};
        // A parent index that is negative and matches no bone must not be used to index the bone
        // list.
        actor.skeleton->bones[1].parent = -7;
        objects.push_back(actor);
        auto box = object("grip");
        box.geom = NativeGeom{};
        box.geom->size = NativeVec3{v, v, v};
        objects.push_back(box);
        for (const auto& o : objects) {
            auto content = makeContent(o, ContentEnv{});
            EXPECT_EQ(content->name(), "content");
            // Sizes from the values never reach the vertex counts.
            std::size_t vertices = 0;
            content->visit([&vertices](scene::Entity& e) {
                // Entities without a model, or with a model that has no mesh, add nothing to the
                // sum.
                if (auto* m = e.get<scene::ModelComponent>(); m && m->mesh)
                    for (const auto& p : m->mesh->parts()) vertices += p.positions.size();
            });
            // The limit is far above what these shapes need; it catches a count that grows with a
            // size, such as segments worked out from a radius of 3e38.
            EXPECT_LT(vertices, 20000u) << o.kind << " " << v;
            // The returned key is not compared: formatting the extreme numbers only has to finish.
            // The same holds for the pick box made from whatever bounds the content ended up with.
            visualKey(o, false);
            addPickBox(*content, o.id, std::nullopt);
            // Only the light object carries a light record, so the rig calls run once per bad
            // value.
            if (o.light) {
                auto source = LightRig::makeLightSource(*o.light, v);
                LightRig::applyLight(*o.light, *source, true, 1);
            }
        }
        LightRig::makeSun(NativeSun{v, v, std::vector<float>{v, v, v}, v, std::nullopt, std::nullopt}, v, 1);
        // A width of 2^30 with a yaw of 3e38 gives a raw product near 1e45, far outside 64 bits,
        // so whole turns have to come off before the conversion to an integer.
        hdriColumnShift(1 << 30, v);
    }
}

} // namespace
} // namespace tarn
