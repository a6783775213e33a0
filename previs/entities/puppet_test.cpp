/*
 * Checks how joint names map to canonical bones, how a capsule puppet is built and posed, and how
 * the same pose turns a skinned character's joints. The helpers supply a three-bone skeleton and a
 * three-joint character, and many expected values follow from their numbers. The character tests
 * put a model under an actor entity, call applyPose on the actor and read the joints back from the
 * model. An identity pose is the baseline: it must leave a character at rest before a turn is
 * measured. Skeleton rotations are lists in x, y, z, w order, while glm::quat takes w first.
 */
#include "entities/puppet.h"

#include <gtest/gtest.h>

#include "assets/model_reader.h"
#include "core/logger.h"
#include "scene/components.h"
#include "usd/usd_test_support.h"

namespace tarn {
namespace {

// Matching ignores case and outer spaces, takes the last component of a path and drops a rig
// prefix. The prefix must have an accepted form: mixamorig passes with or without digits but not
// as mixamorigX, and Bip01 and Bip1 pass but Bip001 does not. Spine numbering shifts, as the
// unnumbered Spine comes first in those rigs, so Spine2 is spine_03. A name that matches nothing
// gives nullopt.
TEST(PuppetMath, CanonicalBoneNames) {
    struct Case {
        const char* joint;
        std::optional<std::string> canon;
    };
    const Case cases[] = {
        {"mixamorig:LeftUpLeg", "thigh_l"},
        {"mixamorig1:Spine2", "spine_03"},
        {"Bip01 L Thigh", "thigh_l"},
        {"Bip01_R_Toe0", "ball_r"},
        {"root/hips/Thigh_L", "thigh_l"},
        {"Left Arm", "upperarm_l"},
        {"Armature", std::nullopt},
        {"mixamorig:Hips", "pelvis"},
        {"Hips", "pelvis"},
        {"Bip01 Pelvis", "pelvis"},
        {"Bip01 Spine2", "spine_03"},
        {"spine_01", "spine_01"},
        {"  MIXAMORIG12:RightHand ", "hand_r"},
        {"", std::nullopt},
        {"mixamorigX:Hips", std::nullopt},
        {"Bip1_Head", "head"},
        {"Bip001 Head", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PuppetMath::canonicalBoneName(c.joint), c.canon) << c.joint;
    }
    EXPECT_EQ(PuppetMath::canonicalBones().size(), 22u);
}

// t and q place the bone relative to its parent, while w is its turn in the actor's frame. The
// capsule test changes q and the character tests change w, so a new test must set the one its path
// reads.
NativeSkeletonBone bone(std::string name, int parent, std::vector<float> t, std::vector<float> q = {0, 0, 0, 1}) {
    NativeSkeletonBone b;
    b.name = std::move(name);
    b.parent = parent;
    b.t = std::move(t);
    b.q = std::move(q);
    b.w = {0, 0, 0, 1};
    return b;
}

// Both other bones hang from the pelvis at index 0, so the rest positions in the actor's frame
// come to (0, 1, 0), (0, 1.2, 0) and (0.1, 1, 0). The thigh has no parts, which the build test
// relies on when it expects no part entity for it.
NativeSkeleton smallSkeleton() {
    NativeSkeleton s;
    s.height = 1.8f;
    s.rootT = {0, 0, 0};
    s.rootQ = {0, 0, 0, 1};
    s.bones = {bone("pelvis", -1, {0, 1, 0}), bone("spine_01", 0, {0, 0.2f, 0}), bone("thigh_l", 0, {0.1f, 0, 0})};
    s.bones[0].parts = {NativeBonePart{{0, 0, 0}, {0, 0.2f, 0}, 0.1f}};
    s.bones[1].parts = {NativeBonePart{{0, 0, 0}, {0, 0, 0}, 0.1f}};
    return s;
}

TEST(Puppet, BuildAndPose) {
    auto skeleton = smallSkeleton();
    skeleton.bones.push_back(bone("orphan", 7, {0, 0, 1})); // a later index: under the root
    skeleton.bones.push_back(bone("self", 4, {0, 0, 1}));   // its own index: under the root
    skeleton.rootT = {1, 2};                                // two values: the origin
    skeleton.bones[1].q = {0, 0, 0, 0};                     // zero: identity
    skeleton.bones[2].q = {0, 0.7071068f, 0};               // three values: identity
    auto puppet = Puppet::makePuppet(skeleton);
    ASSERT_EQ(puppet->name(), "puppet");
    auto root = puppet->findEntity("puppet:root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->position(), glm::vec3(0));
    // The pelvis has no parent and the two bad indices fall back to the root, which makes three
    // children in list order: pelvis, orphan, self.
    ASSERT_EQ(root->children().size(), 3u);
    EXPECT_EQ(root->children()[1]->name(), "bone:orphan");
    EXPECT_EQ(puppet->findEntity("bone:thigh_l")->parent()->name(), "bone:pelvis");
    EXPECT_EQ(puppet->findEntity("bone:spine_01")->orientation(), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(puppet->findEntity("bone:thigh_l")->orientation(), glm::quat(1, 0, 0, 0));
    // A capsule: open cylinder 30 + two spheres of 15·9; a point: one sphere of 19·11.
    EXPECT_EQ(puppet->findEntity("part:pelvis")->get<scene::ModelComponent>()->mesh->parts()[0].positions.size(),
              30u + 2 * 135);
    EXPECT_EQ(puppet->findEntity("part:spine_01")->get<scene::ModelComponent>()->mesh->parts()[0].positions.size(),
              209u);
    EXPECT_FALSE(puppet->findEntity("part:thigh_l"));

    // A pose with fewer bones turns only those present; positions stay.
    NativeSkeleton pose;
    pose.rootT = {0, 0.5f, 0};
    // With y = 1 and w = 0 this is a half turn about y, which glm writes as (0, 0, 1, 0).
    pose.rootQ = {0, 1, 0, 0};
    // The thigh is index 0 here but index 2 in the puppet, so the turn reaches it only if bones
    // are matched by name. The offset of nines would show up in the position check below if a pose
    // moved bones.
    pose.bones = {bone("thigh_l", 0, {9, 9, 9}, {1, 0, 0, 0})};
    Puppet::applyPose(&pose, puppet.get());
    EXPECT_EQ(root->position(), glm::vec3(0, 0.5f, 0));
    EXPECT_EQ(root->orientation(), glm::quat(0, 0, 1, 0));
    EXPECT_EQ(puppet->findEntity("bone:thigh_l")->orientation(), glm::quat(0, 1, 0, 0));
    EXPECT_EQ(puppet->findEntity("bone:thigh_l")->position(), glm::vec3(0.1f, 0, 0));
    // Either argument may be null; the call must then simply return.
    Puppet::applyPose(nullptr, puppet.get());
    Puppet::applyPose(&pose, nullptr);

    // Counts past the bounds are clamped and logged, not allocated.
    ScopedLogCapture logs;
    NativeSkeleton huge;
    // That is 517 bones with no parent, so the root would get 517 children without the bound of
    // 512. The first bone also carries 33 parts against a bound of 32, hence two log records: one
    // for each bound passed.
    huge.bones.assign(Puppet::kMaxBones + 5, bone("b", -1, {0, 0, 0}));
    huge.bones[0].parts.assign(Puppet::kMaxPartsPerBone + 1, NativeBonePart{{0, 0, 0}, {0, 0, 0}, 0.01f});
    auto big = Puppet::makePuppet(huge);
    EXPECT_EQ(big->findEntity("puppet:root")->children().size(), Puppet::kMaxBones);
    EXPECT_EQ(logs.records().size(), 2u);
}

// A list of the right length is scaled to unit length, so (0, 0, 3, 0) becomes a half turn about
// z. A short list, a zero length and a NaN each fall back to the identity, since none of them can
// be normalised into a rotation.
TEST(Puppet, QuaternionFromList) {
    EXPECT_EQ(Puppet::quaternion({0, 0, 0, 2}), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(Puppet::quaternion({0, 0, 3, 0}), glm::quat(0, 0, 0, 1));
    EXPECT_EQ(Puppet::quaternion({0, 0, 0}), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(Puppet::quaternion({0, 0, 0, 0}), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(Puppet::quaternion({NAN, 0, 0, 1}), glm::quat(1, 0, 0, 0));
}

// A skinned character: hips with a spine above and a thigh below.
scene::EntityRef character(const std::vector<std::string>& names) {
    // Three transforms are set below whatever the names, so names must hold exactly three entries,
    // hips first.
    auto model = scene::Entity::make("model");
    scene::SkinnedJointsComponent skin;
    skin.jointNames = names;
    // Joints after the first hang directly from it, so at rest the spine sits at (0, 1.25, 0) and
    // the thigh at (0.1, 0.95, 0) in model space.
    for (std::size_t i = 0; i < names.size(); ++i) skin.parents.push_back(i == 0 ? -1 : 0);
    scene::Transform hips, spine, thigh;
    hips.translation = {0, 1, 0};
    spine.translation = {0, 0.25f, 0};
    thigh.translation = {0.1f, -0.05f, 0};
    thigh.rotation = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    skin.jointTransforms = {hips, spine, thigh};
    skin.inverseBindMatrices.assign(names.size(), glm::mat4(1.0f));
    model->set(skin);
    return model;
}

TEST(Puppet, RetargetingOntoSkinnedModel) {
    auto actor = scene::Entity::make("content");
    auto model = character({"Armature/Hips", "Armature/Hips/Spine", "Armature/Hips/LeftUpLeg"});
    actor->addChild(model);
    auto skeleton = smallSkeleton();

    // Identity targets: every joint keeps its rest rotation; the pelvis sits at rootT plus its rest position.
    Puppet::applyPose(&skeleton, actor.get());
    ASSERT_TRUE(model->has<Puppet::PuppetRigComponent>());
    const auto* rig = model->get<Puppet::PuppetRigComponent>();
    EXPECT_EQ(rig->retarget.pelvis, 0);
    Puppet::applyPose(&skeleton, actor.get()); // the model unchanged: the same rig
    // Comparing addresses shows that the component was kept and not built again and set anew.
    EXPECT_EQ(model->get<Puppet::PuppetRigComponent>(), rig);
    const auto& posed = model->get<scene::SkinnedJointsComponent>()->jointTransforms;
    EXPECT_NEAR(posed[0].translation.y, 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(posed[2].rotation, glm::angleAxis(0.3f, glm::vec3(0, 0, 1))), 1.0f, 1e-5f);

    // The same pose with the model moved under the actor is measured anew, so it stays in place.
    skeleton.rootT = {0, 0.5f, 0};
    model->setPosition({2, 0, 0});
    Puppet::applyPose(&skeleton, actor.get());
    EXPECT_EQ(model->get<Puppet::PuppetRigComponent>()->toActor, model->transformMatrix(actor.get()));
    const glm::vec3 hipsInActor =
        glm::vec3(model->transformMatrix(actor.get()) *
                  model->get<scene::SkinnedJointsComponent>()->modelSpaceJointMatrices()[0] * glm::vec4(0, 0, 0, 1));
    // The rest position is measured in the actor's frame, so the model's shift of 2 is part of it.
    // The hips land at rootT plus rest: x = 0 + 2 and y = 0.5 + 1.
    EXPECT_NEAR(hipsInActor.x, 2.0f, 1e-5f);
    EXPECT_NEAR(hipsInActor.y, 1.5f, 1e-5f);

    // A target turns the thigh in the actor's frame.
    rig = model->get<Puppet::PuppetRigComponent>();
    // A quaternion holds half the angle, so sin and cos of 0.25 make a turn of 0.5 radians about
    // z.
    for (auto& b : skeleton.bones)
        if (b.name == "thigh_l") b.w = {0, 0, std::sin(0.25f), std::cos(0.25f)};
    Puppet::applyPose(&skeleton, actor.get());
    const auto m = model->get<scene::SkinnedJointsComponent>()->modelSpaceJointMatrices();
    // The model is only shifted under the actor, not turned, so a rotation in model space equals
    // the one in the actor's frame.
    const glm::quat thighWorld = glm::quat_cast(glm::mat3(m[2]));
    // The order matters: the rest rotation applies first, then the correction, then the target.
    // With an identity correction the thigh ends at 0.3 + 0.5 = 0.8 radians about z.
    const glm::quat expected = glm::angleAxis(0.5f, glm::vec3(0, 0, 1)) *
                               rig->retarget.correction[2].value_or(glm::quat(1, 0, 0, 0)) *
                               glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    // q and -q are the same rotation and the matrix conversion may give either, hence the absolute
    // value.
    EXPECT_NEAR(std::fabs(glm::dot(thighWorld, expected)), 1.0f, 1e-5f);

    // Without a joint for the pelvis there is no rig and no pose.
    auto other = scene::Entity::make("content");
    auto unrigged = character({"Armature/Root", "Armature/Root/Spine", "Armature/Root/LeftUpLeg"});
    other->addChild(unrigged);
    // A copy, so that it still holds the old transforms after the call.
    const auto before = unrigged->get<scene::SkinnedJointsComponent>()->jointTransforms;
    Puppet::applyPose(&skeleton, other.get());
    EXPECT_FALSE(unrigged->has<Puppet::PuppetRigComponent>());
    EXPECT_EQ(unrigged->get<scene::SkinnedJointsComponent>()->jointTransforms, before);
}

// Characters as the readers give them: glTF with plain joint names and
// parents alongside, hips turned the way exporters often leave them; USD
// with joints named by their paths. An identity pose leaves each at rest.
TEST(Puppet, IdentityPoseKeepsAReadCharacterAtRest) {
    // The hips are turned a quarter about y and the thigh 0.3 radians about z, as 0.1494381 is
    // sin(0.15). The skin lists nodes 1 to 4, which fixes the joint order expected below.
    const std::string gltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
        "nodes":[{"name":"body","skin":0},
                 {"name":"Hips","translation":[0,1,0],"rotation":[0,0.7071068,0,0.7071068],"children":[2,3]},
                 {"name":"Spine","translation":[0,0.25,0],"children":[4]},
                 {"name":"LeftUpLeg","translation":[0.1,-0.05,0],"rotation":[0,0,0.1494381,0.9887711]},
                 {"name":"Neck","translation":[0,0.3,0.02]}],
        "skins":[{"joints":[1,2,3,4]}]})";
    const std::string usdz = usd::testing::makeUsdz({{"arm.usda", usd::testing::skinnedArmUsda()}});
    const struct {
        const char* format; // the USDZ cases: a USDA layer, then a USDC one
        std::string bytes;
        const char* mesh;
        std::vector<std::string> joints;
    } cases[] = {
        {"gltf", gltf, "body", {"Hips", "Spine", "LeftUpLeg", "Neck"}},
        {"usdz", usdz, "Arm", {"Hips", "Hips/LeftArm", "Hips/LeftArm/LeftForeArm"}},
        {"usdz",
         usd::testing::makeUsdz({{"arm.usdc", usd::testing::usdcOf(usd::testing::skinnedArmUsda())}}),
         "Arm",
         {"Hips", "Hips/LeftArm", "Hips/LeftArm/LeftForeArm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto read =
            previs::readModelBytes({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}, c.format);
        ASSERT_TRUE(read) << read.error();
        auto actor = scene::Entity::make("content");
        actor->addChild(*read);
        auto model = (*read)->findEntity(c.mesh);
        ASSERT_TRUE(model);
        const auto* skin = model->get<scene::SkinnedJointsComponent>();
        ASSERT_TRUE(skin);
        ASSERT_EQ(skin->jointNames, c.joints);
        // Taken before posing, as applyPose overwrites the joint transforms these matrices come
        // from.
        const auto rest = skin->modelSpaceJointMatrices();

        auto skeleton = smallSkeleton();
        Puppet::applyPose(&skeleton, actor.get());
        // Joints that were never posed would also match their rest, so the rig must exist for the
        // comparison to prove anything. The small skeleton has no bones for the arm joints or the
        // neck, which must stay put without a target.
        ASSERT_TRUE(model->has<Puppet::PuppetRigComponent>());
        const auto posed = model->get<scene::SkinnedJointsComponent>()->modelSpaceJointMatrices();
        ASSERT_EQ(posed.size(), rest.size());
        for (std::size_t j = 0; j < rest.size(); ++j)
            for (int col = 0; col < 4; ++col)
                for (int r = 0; r < 4; ++r)
                    EXPECT_NEAR(posed[j][col][r], rest[j][col][r], 1e-5f) << skin->jointNames[j];
    }
}

// The USD arm follows the puppet: turning the upper arm moves the forearm's joint.
TEST(Puppet, UsdArmPosedByThePuppet) {
    const std::string usdz = usd::testing::makeUsdz({{"arm.usda", usd::testing::skinnedArmUsda()}});
    auto read = previs::readModelBytes({reinterpret_cast<const std::uint8_t*>(usdz.data()), usdz.size()}, "usdz");
    ASSERT_TRUE(read) << read.error();
    auto actor = scene::Entity::make("content");
    actor->addChild(*read);
    auto model = (*read)->findEntity("Arm");
    ASSERT_TRUE(model);
    auto skeleton = smallSkeleton();
    // The new bones land at indices 3 and 4, which the forearm's parent index and the later change
    // to bones[3] depend on.
    skeleton.bones.push_back(bone("upperarm_l", 0, {0.3f, 0, 0}));
    skeleton.bones.push_back(bone("lowerarm_l", 3, {0.3f, 0, 0}));
    Puppet::applyPose(&skeleton, actor.get());
    const auto rest = model->get<scene::SkinnedJointsComponent>()->modelSpaceJointMatrices();
    // A quarter turn about z at the shoulder: the forearm's joint swings from +x to +y.
    skeleton.bones[3].w = {0, 0, 0.7071068f, 0.7071068f};
    Puppet::applyPose(&skeleton, actor.get());
    const auto posed = model->get<scene::SkinnedJointsComponent>()->modelSpaceJointMatrices();
    // A joint turns about its own origin, so the shoulder stays where it was. The forearm's own
    // target is still the identity; its origin moves because it hangs from the upper arm, 0.3
    // away.
    EXPECT_NEAR(glm::distance(glm::vec3(posed[1][3]), glm::vec3(rest[1][3])), 0.0f, 1e-5f);
    const glm::vec3 forearm = glm::vec3(posed[2][3]) - glm::vec3(posed[1][3]);
    EXPECT_NEAR(forearm.x, 0.0f, 1e-5f);
    EXPECT_NEAR(forearm.y, 0.3f, 1e-5f);
    EXPECT_NEAR(forearm.z, 0.0f, 1e-5f);
}

TEST(PuppetMath, Corrections) {
    using PuppetMath::RestJoint;
    // Rest rotations stay at the identity, so the corrections here come from positions alone.
    auto joint = [](const char* canon, int parent, glm::vec3 p) {
        RestJoint j;
        if (canon) j.canon = canon;
        j.parent = parent;
        j.position = p;
        return j;
    };
    // The puppet's calf is 0.5 below its thigh, while the model's calf below is 0.5 above, which
    // gives the exactly opposite directions.
    const std::map<std::string, glm::vec3> rest{
        {"pelvis", {0, 1, 0}}, {"spine_01", {0, 1.2f, 0}}, {"thigh_l", {0.1f, 1, 0}}, {"calf_l", {0.1f, 0.5f, 0}}};
    // Agreeing directions: identity; opposite: a half turn about an axis perpendicular
    // to the model's direction; no child: the parent's correction.
    auto r = PuppetMath::Retarget::make({joint("pelvis", -1, {0, 1, 0}), joint("spine_01", 0, {0, 1.2f, 0}),
                                         joint("thigh_l", 0, {0.1f, 1, 0}), joint("calf_l", 2, {0.1f, 1.5f, 0}),
                                         joint(nullptr, 0, {0, 0, 0})},
                                        rest);
    EXPECT_EQ(r.pelvis, 0);
    EXPECT_EQ(*r.correction[0], glm::quat(1, 0, 0, 0));
    const glm::quat half = *r.correction[2];
    // The turn is made from a float angle of 3.1415925, just short of pi, so w is cos(1.57079625),
    // about 7.5e-8, and not zero. The tolerance is tight enough to notice a change of that
    // constant.
    EXPECT_NEAR(half.w, 7.54979e-8f, 1e-9f);
    EXPECT_NEAR(glm::dot(glm::vec3(half.x, half.y, half.z), glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_EQ(*r.correction[3], half);
    // A joint with no canonical name gets no correction at all, which is distinct from an identity
    // one.
    EXPECT_FALSE(r.correction[4]);

    // With no targets given, the pelvis still takes the root's motion. Its rest position lies on
    // the y axis, so the quarter turn about y does not move it, and adding rootT gives (1, 1, 0).
    // The spine receives a rotation only, and its translation stays at the default.
    const auto out = PuppetMath::pose(r, {}, {1, 0, 0}, glm::angleAxis(3.1415925f / 2, glm::vec3(0, 1, 0)));
    EXPECT_FALSE(out[0].rotationOnly);
    EXPECT_TRUE(out[1].rotationOnly);
    EXPECT_NEAR(out[0].translation.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out[0].translation.y, 1.0f, 1e-5f);
    EXPECT_EQ(out[1].translation, glm::vec3(0));
}

} // namespace
} // namespace tarn
