/*
 * Builds a puppet of nested bone entities from a skeleton and applies poses to it, or to a skinned
 * model found under the same actor. For a skinned model, buildRig measures the joints at rest in
 * actor space, Retarget::make works out how each recognised joint must turn to line up with the
 * puppet's bone, and pose converts target rotations into joint rotations. The rig is cached on the
 * model as a component until its placement under the actor changes. Joints are kept with parents
 * before children, and the single forward passes rely on it.
 */
#include "entities/puppet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "core/logger.h"
#include "entities/entity_factory.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn {
namespace {

const Logger& log() {
    static const Logger l{"cz.tarn.scene3d", "rig"};
    return l;
}

// Zero, infinite or NaN lengths give the identity, so one bad rotation does not spread down the
// joint chain.
glm::quat normalized(const glm::quat& q) {
    const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (len2 == 0 || !std::isfinite(len2)) return glm::quat(1, 0, 0, 0);
    return q / std::sqrt(len2);
}

// Dividing the conjugate by the squared length makes this correct for quaternions that are not of
// unit length too.
glm::quat inverse(const glm::quat& q) {
    const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (len2 == 0) return glm::quat(1, 0, 0, 0);
    return glm::conjugate(q) / len2;
}

// quat_cast expects a pure rotation, so scale is divided out of each column first. A column of
// length zero is left as it is to avoid dividing by zero.
glm::quat rotationOf(const glm::mat4& m) {
    glm::mat3 r(m);
    for (int c = 0; c < 3; ++c) {
        const float len = glm::length(r[c]);
        if (len > 0) r[c] /= len;
    }
    return normalized(glm::quat_cast(r));
}

// A list that does not hold exactly three numbers counts as the zero vector.
glm::vec3 vec3Of(const std::vector<float>& v) { return v.size() == 3 ? glm::vec3(v[0], v[1], v[2]) : glm::vec3(0); }

// Empty pieces are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> pathParts(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto end = slash == std::string::npos ? name.size() : slash;
        if (end > start) parts.push_back(name.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Keys must be in the form canonicalBoneName produces: lower case, prefix removed, underscores
// turned into spaces. Values must be spelled as in canonicalBones, or no target or aim entry will
// match them.
const std::map<std::string, std::string>& aliases() {
    static const std::map<std::string, std::string> table{{"pelvis", "pelvis"},
                                                          {"hips", "pelvis"},
                                                          {"spine", "spine_01"},
                                                          {"spine1", "spine_02"},
                                                          {"spine2", "spine_03"},
                                                          {"neck", "neck_01"},
                                                          {"neck1", "neck_01"},
                                                          {"head", "head"},
                                                          {"l clavicle", "clavicle_l"},
                                                          {"l upperarm", "upperarm_l"},
                                                          {"l forearm", "lowerarm_l"},
                                                          {"l hand", "hand_l"},
                                                          {"r clavicle", "clavicle_r"},
                                                          {"r upperarm", "upperarm_r"},
                                                          {"r forearm", "lowerarm_r"},
                                                          {"r hand", "hand_r"},
                                                          {"l thigh", "thigh_l"},
                                                          {"l calf", "calf_l"},
                                                          {"l foot", "foot_l"},
                                                          {"l toe0", "ball_l"},
                                                          {"r thigh", "thigh_r"},
                                                          {"r calf", "calf_r"},
                                                          {"r foot", "foot_r"},
                                                          {"r toe0", "ball_r"},
                                                          {"leftshoulder", "clavicle_l"},
                                                          {"leftarm", "upperarm_l"},
                                                          {"leftforearm", "lowerarm_l"},
                                                          {"lefthand", "hand_l"},
                                                          {"rightshoulder", "clavicle_r"},
                                                          {"rightarm", "upperarm_r"},
                                                          {"rightforearm", "lowerarm_r"},
                                                          {"righthand", "hand_r"},
                                                          {"leftupleg", "thigh_l"},
                                                          {"leftleg", "calf_l"},
                                                          {"leftfoot", "foot_l"},
                                                          {"lefttoebase", "ball_l"},
                                                          {"rightupleg", "thigh_r"},
                                                          {"rightleg", "calf_r"},
                                                          {"rightfoot", "foot_r"},
                                                          {"righttoebase", "ball_r"}};
    return table;
}

// Names the next bone along the chain, whose position gives a bone its direction. The head, hands
// and balls of the feet end their chains and have no entry, so they inherit a correction in
// Retarget::make.
const std::map<std::string, std::string>& aimChildren() {
    static const std::map<std::string, std::string> table{
        {"pelvis", "spine_01"},       {"spine_01", "spine_02"}, {"spine_02", "spine_03"},
        {"spine_03", "neck_01"},      {"neck_01", "head"},      {"clavicle_l", "upperarm_l"},
        {"upperarm_l", "lowerarm_l"}, {"lowerarm_l", "hand_l"}, {"clavicle_r", "upperarm_r"},
        {"upperarm_r", "lowerarm_r"}, {"lowerarm_r", "hand_r"}, {"thigh_l", "calf_l"},
        {"calf_l", "foot_l"},         {"foot_l", "ball_l"},     {"thigh_r", "calf_r"},
        {"calf_r", "foot_r"},         {"foot_r", "ball_r"}};
    return table;
}

// Only the text is lowered, so word must be given in lower case. The length test comes first and
// keeps the indexing in range, and the cast is needed because tolower is undefined for negative
// char values.
bool startsWithNoCase(const std::string& s, std::size_t at, std::string_view word) {
    if (s.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    return true;
}

// Length of a leading "mixamorig", digits and ":" (any case), else 0.
std::size_t mixamoPrefix(const std::string& s) {
    if (!startsWithNoCase(s, 0, "mixamorig")) return 0;
    // Starts after the nine letters just matched. "mixamorig12:Hips" gives 9 + 2 + 1 = 12, and
    // without the colon the name is left whole.
    std::size_t i = 9;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i < s.size() && s[i] == ':' ? i + 1 : 0;
}

// Length of a leading "bip01" or "bip1" and one space or underscore (any case), else 0.
std::size_t bipedPrefix(const std::string& s) {
    if (!startsWithNoCase(s, 0, "bip")) return 0;
    // The zero is optional but the 1 is not: "Bip01 Pelvis" gives 6, "bip1_head" gives 5 and
    // "bip02 head" gives 0.
    std::size_t i = 3;
    if (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size() || s[i] != '1') return 0;
    ++i;
    return i < s.size() && (s[i] == ' ' || s[i] == '_') ? i + 1 : 0;
}

// The set is built once from the list, and the comparison is case-sensitive.
bool isCanonical(const std::string& name) {
    static const std::set<std::string> names(PuppetMath::canonicalBones().begin(), PuppetMath::canonicalBones().end());
    return names.count(name) != 0;
}

// Takes unit vectors. 1 + dot and the cross product form a quaternion of the right axis and half
// angle once normalised: for a right angle, w and the vector part both have length 1, which means
// 45 degrees. Opposite vectors make it all vanish, so the caller must handle them separately.
glm::quat shortestArc(const glm::vec3& u, const glm::vec3& v) {
    const glm::vec3 c = glm::cross(u, v);
    return normalized(glm::quat(1.0f + glm::dot(u, v), c.x, c.y, c.z));
}

// Depth first, starting with the entity itself. The first one with named joints wins and later
// ones are not posed. The pointer is borrowed from the tree.
scene::Entity* findSkinnedModel(scene::Entity& entity) {
    if (const auto* j = entity.get<scene::SkinnedJointsComponent>(); j && !j->jointNames.empty()) return &entity;
    for (const auto& child : entity.children())
        if (auto* found = findSkinnedModel(*child)) return found;
    return nullptr;
}

// Poses the first skinned model below the actor and does nothing if there is none or no rig can be
// built. Rotations come from PuppetMath::pose in rig order, are moved from actor space into the
// model's space, and are finally written back in the skin's own joint order.
void poseSkinnedModel(const NativeSkeleton& skeleton, scene::Entity& actor) {
    scene::Entity* model = findSkinnedModel(actor);
    if (!model) return;
    auto* rig = model->get<Puppet::PuppetRigComponent>();
    // A rig measured with the model placed elsewhere under the actor (a new
    // offset or yaw) would pose it wrongly: measure again.
    if (rig && rig->toActor != model->transformMatrix(&actor)) {
        model->remove<Puppet::PuppetRigComponent>();
        rig = nullptr;
    }
    if (!rig) {
        // Failure leaves the model as it was, and the next call tries again.
        auto built = Puppet::buildRig(*model, actor, skeleton.bones);
        if (!built) return;
        model->set(std::move(*built));
        // Fetched again because built was moved into the entity, and the code below needs the
        // stored component.
        rig = model->get<Puppet::PuppetRigComponent>();
    }
    std::map<std::string, glm::quat> targets;
    // bone.w is the rotation pose takes as an actor-space target, whereas bone.q is the local one
    // set on the puppet's entities. If a name repeats, the last bone counts.
    for (const auto& bone : skeleton.bones) targets[bone.name] = Puppet::quaternion(bone.w);
    const auto poses =
        PuppetMath::pose(rig->retarget, targets, vec3Of(skeleton.rootT), Puppet::quaternion(skeleton.rootQ));
    const auto& joints = rig->retarget.joints;
    // Starting from the rest transforms keeps each joint's own offset and scale, so bone lengths
    // survive and just the rotations below are replaced.
    std::vector<scene::Transform> out = rig->rest;
    const glm::mat4 fromActor = glm::inverse(rig->toActor);
    const glm::quat q = rotationOf(fromActor);
    // A root joint's rotation comes out in actor space and has to be turned into the model's
    // space. For a child, that turn cancels against its parent's, so its local rotation is used
    // unchanged.
    for (std::size_t k = 0; k < joints.size() && k < out.size(); ++k)
        out[k].rotation = joints[k].parent < 0 ? normalized(q * poses[k].localRotation) : poses[k].localRotation;
    // pose gives the pelvis position in actor space, but the joint needs it relative to its
    // parent. This must follow the rotation loop, because the ancestors' posed matrices are used
    // here.
    if (const int p = rig->retarget.pelvis; p >= 0 && static_cast<std::size_t>(p) < out.size()) {
        glm::mat4 m(1.0f);
        std::vector<int> chain;
        // Collected from the pelvis's parent upwards and multiplied in reverse, root first. The
        // walk ends because a parent's index is lower than its child's.
        for (int a = joints[p].parent; a >= 0; a = joints[a].parent) chain.push_back(a);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) m = m * out[*it].matrix();
        out[p].translation = glm::vec3(glm::inverse(m) * fromActor * glm::vec4(poses[p].translation, 1.0f));
    }
    auto* skin = model->get<scene::SkinnedJointsComponent>();
    // k counts in parent-first rig order, while the skin keeps the order of its file, so
    // jointIndex translates between them.
    for (std::size_t k = 0; k < out.size() && k < rig->jointIndex.size(); ++k) {
        const int index = rig->jointIndex[k];
        if (index >= 0 && static_cast<std::size_t>(index) < skin->jointTransforms.size())
            skin->jointTransforms[index] = out[k];
    }
}

// Bones are nested, so the whole subtree is searched. The five characters of "bone:" are cut off
// to get the skeleton's name, and on a duplicate the one visited later replaces the earlier.
void collectBones(scene::Entity& e, std::map<std::string, scene::Entity*>& out) {
    for (const auto& child : e.children()) {
        if (child->name().rfind("bone:", 0) == 0) out[child->name().substr(5)] = child.get();
        collectBones(*child, out);
    }
}

} // namespace

namespace PuppetMath {

// The shared vocabulary: joints of a model are matched to the skeleton's bones by these exact
// spellings.
const std::vector<std::string>& canonicalBones() {
    static const std::vector<std::string> names{
        "pelvis",     "spine_01", "spine_02",   "spine_03",   "neck_01",    "head",   "clavicle_l", "upperarm_l",
        "lowerarm_l", "hand_l",   "clavicle_r", "upperarm_r", "lowerarm_r", "hand_r", "thigh_l",    "calf_l",
        "foot_l",     "ball_l",   "thigh_r",    "calf_r",     "foot_r",     "ball_r"};
    return names;
}

// Tries the strictest reading first. "Armature/mixamorig:LeftArm" is cut to "LeftArm", lowered to
// "leftarm" and found as upperarm_l, while "Bip01 L_UpperArm" becomes "l upperarm" and ends at the
// same bone. Joints that match nothing, such as fingers, give nullopt and later just follow their
// parent.
std::optional<std::string> canonicalBoneName(std::string_view jointName) {
    const std::string full(jointName);
    const auto parts = pathParts(full);
    std::string last = parts.empty() ? full : parts.back();
    if (isCanonical(last)) return last;
    const auto begin = last.find_first_not_of(" \t\r\n\f\v");
    const auto end = last.find_last_not_of(" \t\r\n\f\v");
    std::string v = begin == std::string::npos ? std::string() : last.substr(begin, end - begin + 1);
    v.erase(0, mixamoPrefix(v));
    v.erase(0, bipedPrefix(v));
    // Makes "L_Hand" and "L Hand" the same key. It runs after prefix removal, and the lower case
    // is what the tables expect.
    for (char& c : v) {
        if (c == '_') c = ' ';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Canonical names contain underscores, so they are put back for this comparison: "Spine_01"
    // has become "spine 01" and must read "spine_01".
    std::string underscored = v;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    if (isCanonical(underscored)) return underscored;
    if (auto it = aliases().find(v); it != aliases().end()) return it->second;
    // Catches names with separators inside, such as "Left_Arm". It comes after the spaced lookup
    // because keys like "l hand" would never match once the space is gone.
    std::string squeezed = v;
    squeezed.erase(std::remove(squeezed.begin(), squeezed.end(), ' '), squeezed.end());
    if (auto it = aliases().find(squeezed); it != aliases().end()) return it->second;
    return std::nullopt;
}

// Gives each recognised joint a correction that turns its rest direction onto the puppet's. Joints
// must arrive with parents before children, and positions on both sides must be in actor space.
Retarget Retarget::make(std::vector<RestJoint> joints, const std::map<std::string, glm::vec3>& rest) {
    Retarget r;
    r.joints = std::move(joints);
    std::map<std::string, int> canonIndex;
    // emplace keeps the first joint of a given name, so a duplicate further down neither serves as
    // an aim target nor becomes the pelvis.
    for (std::size_t i = 0; i < r.joints.size(); ++i)
        if (r.joints[i].canon) canonIndex.emplace(*r.joints[i].canon, static_cast<int>(i));
    r.correction.assign(r.joints.size(), std::nullopt);
    for (std::size_t i = 0; i < r.joints.size(); ++i) {
        const auto& joint = r.joints[i];
        if (!joint.canon) continue;
        const std::string& c = *joint.canon;
        bool done = false;
        // A direction needs the next bone both in the model and in the puppet's rest positions. If
        // either is absent, the joint falls through to inheriting.
        if (auto aim = aimChildren().find(c); aim != aimChildren().end()) {
            const std::string& d = aim->second;
            auto j = canonIndex.find(d);
            auto pc = rest.find(c), pd = rest.find(d);
            if (j != canonIndex.end() && pc != rest.end() && pd != rest.end()) {
                // The model's bone direction, against pv, the direction between the same two bones
                // of the puppet.
                glm::vec3 u = r.joints[j->second].position - joint.position;
                const glm::vec3 pv = pd->second - pc->second;
                // Puppet bones at one spot give no direction: treated as a missing child.
                if (glm::length(u) > 1e-6f && glm::length(pv) > 1e-6f) {
                    u = glm::normalize(u);
                    const glm::vec3 v = glm::normalize(pv);
                    const float k = glm::dot(u, v);
                    if (k > 0.999999f) {
                        r.correction[i] = glm::quat(1, 0, 0, 0);
                    } else if (k < -0.999999f) {
                        // Opposite directions leave the turning axis undefined, so a perpendicular
                        // is built from a coordinate axis that is not nearly parallel. For u = (1,
                        // 0, 0) the x axis would give a zero cross product, so y is used and the
                        // axis becomes (0, 0, 1).
                        const glm::vec3 axis = std::fabs(u.x) < 0.9f
                                                   ? glm::normalize(glm::cross(u, glm::vec3(1, 0, 0)))
                                                   : glm::normalize(glm::cross(u, glm::vec3(0, 1, 0)));
                        // A w of almost zero stands for a half turn about the axis.
                        r.correction[i] = glm::quat(7.54979e-8f, axis.x, axis.y, axis.z);
                    } else {
                        r.correction[i] = shortestArc(u, v);
                    }
                    done = true;
                }
            }
        }
        if (done) continue;
        glm::quat inherited(1, 0, 0, 0);
        // Takes over the nearest ancestor's correction, so a hand turns along with its forearm.
        // Ancestors have lower indices and are already done, and with none corrected the identity
        // remains.
        for (int a = joint.parent; a >= 0 && a < static_cast<int>(i); a = r.joints[a].parent) {
            if (r.correction[a]) {
                inherited = *r.correction[a];
                break;
            }
        }
        r.correction[i] = inherited;
    }
    auto pelvis = canonIndex.find("pelvis");
    // -1 marks a model without a recognisable pelvis, and buildRig refuses such a rig.
    r.pelvis = pelvis == canonIndex.end() ? -1 : pelvis->second;
    return r;
}

// One pass from parents to children. It tracks each joint's rotation in actor space and derives
// the local one from its parent's. Targets are looked up by canonical name, so unknown joints keep
// their rest pose relative to the parent.
std::vector<JointPose> pose(const Retarget& rig, const std::map<std::string, glm::quat>& targets,
                            const glm::vec3& rootT, const glm::quat& rootQ) {
    std::vector<JointPose> out(rig.joints.size());
    std::vector<glm::quat> world(rig.joints.size(), glm::quat(1, 0, 0, 0));
    for (std::size_t i = 0; i < rig.joints.size(); ++i) {
        const auto& j = rig.joints[i];
        // A parent that does not come earlier has no computed rotation yet, so the joint is
        // handled as a root.
        const bool hasParent = j.parent >= 0 && j.parent < static_cast<int>(i);
        const glm::quat G = hasParent ? world[j.parent] : glm::quat(1, 0, 0, 0);
        glm::quat K;
        auto target = j.canon ? targets.find(*j.canon) : targets.end();
        if (target != targets.end()) {
            const glm::quat corr =
                i < rig.correction.size() && rig.correction[i] ? *rig.correction[i] : glm::quat(1, 0, 0, 0);
            // Read from right to left: the joint's rest rotation, then the turn onto the puppet's
            // bone direction, then the target. With an identity target the joint simply points
            // along the puppet's resting bone.
            K = normalized(target->second * corr * j.rotation);
        } else if (hasParent) {
            K = normalized(G * j.localRotation);
        } else {
            K = j.rotation;
        }
        world[i] = K;
        // K equals G times the local rotation, so removing G on the left leaves what the joint
        // stores.
        out[i].localRotation = normalized(inverse(G) * K);
        const bool pelvis = static_cast<int>(i) == rig.pelvis;
        // Just the pelvis moves, carrying the body with it. With rootT = (0, 0, 1), no root
        // rotation and a rest position of (0, 0.9, 0) it goes to (0, 0.9, 1). Other joints are
        // flagged so that their zero translation is not taken for a position.
        out[i].translation = pelvis ? rootT + rootQ * j.position : glm::vec3(0);
        out[i].rotationOnly = !pelvis;
    }
    return out;
}

} // namespace PuppetMath

namespace Puppet {

// The list is ordered x, y, z, w while the glm constructor takes w first, so {0, 1, 0, 0} is a
// half turn about y. A wrong size, a tiny length or a value that is not finite gives the identity.
glm::quat quaternion(const std::vector<float>& v) {
    if (v.size() != 4) return glm::quat(1, 0, 0, 0);
    const glm::quat q(v[3], v[0], v[1], v[2]);
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated comparison so that a NaN length is caught as well.
    if (!(len > 1e-6f) || !std::isfinite(len)) return glm::quat(1, 0, 0, 0);
    return q / len;
}

// Builds one entity per bone, nested like the skeleton, under a root that carries rootT and rootQ.
// The outer entity's own transform is left untouched, so it can be placed independently of the
// pose.
scene::EntityRef makePuppet(const NativeSkeleton& skeleton) {
    auto puppet = scene::Entity::make("puppet");
    auto root = scene::Entity::make("puppet:root");
    puppet->addChild(root);
    std::size_t count = skeleton.bones.size();
    if (count > kMaxBones) {
        log().error("Kostra má příliš mnoho kostí (", count, "), použito ", kMaxBones);
        count = kMaxBones;
    }
    scene::PhysicallyBasedMaterial material;
    // The sRGB decoding curve written out for 0.08, giving a linear grey of about 0.0072.
    const float grey = std::pow((0.08f + 0.055f) / 1.055f, 2.4f);
    material.baseColorTint = {grey, grey, grey, 1.0f};
    material.metallic = 0.3f;
    material.roughness = 0.55f;
    std::vector<scene::EntityRef> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& bone = skeleton.bones[i];
        auto entity = scene::Entity::make("bone:" + bone.name);
        entity->setPosition(vec3Of(bone.t));
        entity->setOrientation(quaternion(bone.q));
        // Only an earlier bone can be a parent, since made holds just those. A missing, later or
        // self-referring parent attaches the bone to the root, so no cycle can arise.
        if (bone.parent >= 0 && static_cast<std::size_t>(bone.parent) < made.size())
            made[bone.parent]->addChild(entity);
        else
            root->addChild(entity);
        // Added for each bone without exception, which keeps positions in made equal to the parent
        // indices in the skeleton.
        made.push_back(entity);
        std::size_t parts = bone.parts.size();
        if (parts > kMaxPartsPerBone) {
            log().error("Kost ", bone.name, " má příliš mnoho částí (", parts, "), použito ", kMaxPartsPerBone);
            parts = kMaxPartsPerBone;
        }
        MeshAccumulator m;
        for (std::size_t p = 0; p < parts; ++p) {
            const auto& part = bone.parts[p];
            const glm::vec3 a = vec3Of(part.a), b = vec3Of(part.b);
            // A part is a capsule: an open tube whose ends are covered by two spheres of the same
            // radius. When both ends nearly coincide the tube would have no direction, so a
            // single, finer sphere replaces it.
            if (glm::length(b - a) >= 1e-5f) {
                ParametricMesh::appendCylinder(m, 14, false, a, b, part.r);
                ParametricMesh::appendSphere(m, 14, 8, a, part.r);
                ParametricMesh::appendSphere(m, 14, 8, b, part.r);
            } else {
                ParametricMesh::appendSphere(m, 18, 10, a, part.r);
            }
        }
        EntityFactory::addMeshPart(m, "part:" + bone.name, material, *entity);
    }
    // Comes last because it finds the root and bones by name in the finished tree. It also sets
    // the root's transform, which was not set above.
    applyPose(&skeleton, puppet.get());
    return puppet;
}

// Serves both forms of actor: puppet entities if a root is found, then a skinned model if one is
// present. A null skeleton or entity makes it do nothing.
void applyPose(const NativeSkeleton* skeleton, scene::Entity* entity) {
    if (!skeleton || !entity) return;
    if (auto root = entity->findEntity("puppet:root"); root && root.get() != entity) {
        root->setPosition(vec3Of(skeleton->rootT));
        root->setOrientation(quaternion(skeleton->rootQ));
        std::map<std::string, scene::Entity*> bones;
        collectBones(*root, bones);
        // Changes orientation only, so bone offsets stay as makePuppet set them from bone.t. Names
        // without an entity are skipped, and entities not named in the skeleton keep their last
        // orientation.
        for (const auto& bone : skeleton->bones)
            if (auto it = bones.find(bone.name); it != bones.end()) it->second->setOrientation(quaternion(bone.q));
    }
    poseSkinnedModel(*skeleton, *entity);
}

// Measures the model as it stands now, so its current joint transforms become the rest pose.
// Joints are sorted parents first, their transforms accumulated and taken into actor space, and
// then compared with the puppet's bone positions. Returns nullopt if the skin's lists differ in
// length or no pelvis is recognised.
std::optional<PuppetRigComponent> buildRig(scene::Entity& model, const scene::Entity& actor,
                                           const std::vector<NativeSkeletonBone>& bones) {
    const auto* skin = model.get<scene::SkinnedJointsComponent>();
    if (!skin || skin->jointNames.size() != skin->jointTransforms.size()) return std::nullopt;
    const auto& names = skin->jointNames;
    const std::size_t n = names.size();
    // The readers give each joint's parent; a model without them names its
    // joints by "/"-separated paths.
    std::vector<int> parentOf(n, -1);
    // The parent list is trusted only if it covers each joint. Entries that are out of range or
    // name the joint itself leave it a root.
    if (skin->parents.size() == n) {
        for (std::size_t i = 0; i < n; ++i)
            if (const int p = skin->parents[i]; p >= 0 && static_cast<std::size_t>(p) < n && p != static_cast<int>(i))
                parentOf[i] = p;
    } else {
        std::map<std::string, int> byName;
        for (std::size_t i = 0; i < n; ++i) byName.emplace(names[i], static_cast<int>(i));
        // The parent of "a/b/c" is the joint named "a/b". If no joint has that name, this one
        // becomes a root.
        for (std::size_t i = 0; i < n; ++i)
            if (const auto slash = names[i].rfind('/'); slash != std::string::npos)
                if (auto it = byName.find(names[i].substr(0, slash)); it != byName.end()) parentOf[i] = it->second;
    }
    std::vector<int> order(n);
    std::vector<std::size_t> depth(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<int>(i);
        // Bounded walk: a cycle in a file's parents ends at n steps.
        for (int a = parentOf[i]; a >= 0 && depth[i] < n; a = parentOf[static_cast<std::size_t>(a)]) ++depth[i];
    }
    // Sorting by depth puts parents ahead of children, and stability keeps file order among
    // equals. Parents {1, -1, 1} give depths {1, 0, 1} and the order {1, 0, 2}.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[a] < depth[b]; });
    // The inverse of order: from a joint's index in the skin to its place in the rig.
    std::vector<int> rigPos(n);
    for (std::size_t r = 0; r < n; ++r) rigPos[order[r]] = static_cast<int>(r);

    const glm::mat4 toActor = model.transformMatrix(&actor);
    std::vector<glm::mat4> W(n, glm::mat4(1.0f));
    std::vector<PuppetMath::RestJoint> joints(n);
    for (std::size_t r = 0; r < n; ++r) {
        const int index = order[r];
        const std::string& name = names[index];
        int parent = -1;
        // After the sort this fails only for joints caught in a cycle. They are cut loose as
        // roots, so each parent index is lower than its child's.
        if (const int p = parentOf[static_cast<std::size_t>(index)]; p >= 0 && rigPos[p] < static_cast<int>(r))
            parent = rigPos[p];
        const scene::Transform& t = skin->jointTransforms[index];
        // Accumulates in model space and needs the parent's matrix to be finished, which the
        // sorted order ensures.
        W[r] = parent >= 0 ? W[parent] * t.matrix() : t.matrix();
        const glm::mat4 inActor = toActor * W[r];
        auto& j = joints[r];
        j.canon = PuppetMath::canonicalBoneName(name);
        j.parent = parent;
        j.position = glm::vec3(inActor * glm::vec4(0, 0, 0, 1));
        j.rotation = rotationOf(inActor);
        // Stays relative to the parent, unlike the position and rotation above, because pose
        // applies it on top of the parent's result.
        j.localRotation = t.rotation;
    }

    std::map<std::string, glm::vec3> restPositions;
    // The same limit as in makePuppet, so bones that are not drawn do not influence the rig.
    const std::size_t boneCount = std::min(bones.size(), kMaxBones);
    std::vector<glm::vec3> P(boneCount);
    for (std::size_t i = 0; i < boneCount; ++i) {
        const auto& bone = bones[i];
        const glm::vec3 t = vec3Of(bone.t);
        // Offsets are summed without applying rotations, so this is the skeleton with each bone
        // unrotated: (0, 1, 0) followed by (0, 0.2, 0) lies at (0, 1.2, 0). A parent that does not
        // come earlier is ignored.
        P[i] = bone.parent >= 0 && static_cast<std::size_t>(bone.parent) < i ? P[bone.parent] + t : t;
        restPositions[bone.name] = P[i];
    }
    PuppetRigComponent rig;
    rig.retarget = PuppetMath::Retarget::make(std::move(joints), restPositions);
    // Without a pelvis there is nothing to carry the root motion, so the model is left unposed.
    if (rig.retarget.pelvis < 0) return std::nullopt;
    rig.jointIndex = order;
    // Stored in the same sorted order as the joints, so one index serves both lists in
    // poseSkinnedModel.
    for (int index : order) rig.rest.push_back(skin->jointTransforms[index]);
    // Kept so that poseSkinnedModel can notice when the model has been moved under the actor.
    rig.toActor = toActor;
    return rig;
}

} // namespace Puppet
} // namespace tarn
