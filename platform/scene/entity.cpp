/*
 * Keeps a tree of named entities and converts transforms between their spaces. A parent owns its
 * children through shared references, while a child holds a plain pointer back that is cleared
 * when either side lets go. Each entity stores only its transform relative to its parent; world
 * matrices are computed by walking up the tree on demand, so nothing needs refreshing after a
 * move. In the transform methods a null reference means world space, except in look, where it
 * means the parent's space.
 */
#include "scene/entity.h"

#include <algorithm>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>

namespace tarn::scene {

// The entity is held by a shared reference from birth, which findEntity needs for
// shared_from_this.
EntityRef Entity::make(std::string name) { return EntityRef(new Entity(std::move(name))); }

Entity::~Entity() {
    // Children may outlive this entity through other owners, so their back pointers are cleared
    // before they would dangle.
    for (auto& c : children_) c->parent_ = nullptr;
}

bool Entity::addChild(const EntityRef& child, bool preservingWorldTransform) {
    if (!child || child.get() == this) return false;
    // Refuses a child that is an ancestor of this entity; the resulting loop would make
    // worldMatrix and the other upward walks run forever.
    for (const Entity* a = parent_; a; a = a->parent_) {
        if (a == child.get()) return false;
    }
    // Taken while the old parent is still attached, since detaching changes what the local
    // transform is relative to.
    const glm::mat4 world = child->worldMatrix();
    EntityRef keep = child; // removal may drop the last owner
    keep->removeFromParent();
    keep->parent_ = this;
    // A child that already belonged to this entity moves to the end of the list instead of
    // appearing twice.
    children_.push_back(keep);
    // Re-expresses the saved world matrix under the new parent. Without this the local transform
    // is kept, and the entity generally moves in the world.
    if (preservingWorldTransform) keep->setTransformMatrix(world, nullptr);
    return true;
}

void Entity::removeFromParent() {
    if (!parent_) return;
    auto& siblings = parent_->children_;
    // Cleared before the erase, which may release the last reference and destroy this entity; no
    // member may be touched after it.
    parent_ = nullptr;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const EntityRef& e) { return e.get() == this; });
    if (it != siblings.end()) siblings.erase(it);
}

EntityRef Entity::findEntity(const std::string& name) {
    // The search starts with the entity itself and goes depth first, so with duplicate names a
    // match deep in the first child wins over the second child.
    if (name_ == name) return shared_from_this();
    for (auto& c : children_) {
        if (auto found = c->findEntity(name)) return found;
    }
    return nullptr;
}

void Entity::visit(const std::function<void(Entity&)>& fn) {
    // Runs before the child loop, so fn may change the children of the entity it receives. It must
    // not add or remove that entity's siblings, because the parent's loop over them is still
    // running.
    fn(*this);
    for (auto& c : children_) c->visit(fn);
}

// One disabled ancestor disables the whole branch below it, whatever the entity's own flag says.
bool Entity::isEnabledInHierarchy() const {
    for (const Entity* e = this; e; e = e->parent_) {
        if (!e->enabled_) return false;
    }
    return true;
}

glm::mat4 Entity::worldMatrix() const {
    glm::mat4 m = transform_.matrix();
    // Each ancestor multiplies from the left, giving root · … · parent · local, so a point passes
    // through the entity's own transform first.
    for (const Entity* a = parent_; a; a = a->parent_) m = a->transform_.matrix() * m;
    return m;
}

glm::mat4 Entity::transformMatrix(const Entity* reference) const {
    if (!reference) return worldMatrix();
    // The stored transform is already relative to the parent, so this path avoids an inverse and
    // its rounding.
    if (reference == parent_) return transform_.matrix();
    return glm::inverse(reference->worldMatrix()) * worldMatrix();
}

void Entity::setTransformMatrix(const glm::mat4& m, const Entity* reference) {
    glm::mat4 local = m;
    // With reference equal to the parent, or both null for a root, m is already local. Otherwise
    // it goes through world space: under an unrotated, unscaled parent at x = 5, a world x of 7
    // becomes a local x of 2.
    if (reference != parent_) {
        const glm::mat4 world = reference ? reference->worldMatrix() * m : m;
        local = parent_ ? glm::inverse(parent_->worldMatrix()) * world : world;
    }
    transform_ = Transform::fromMatrix(local);
}

glm::vec3 Entity::position(const Entity* reference) const { return glm::vec3(transformMatrix(reference)[3]); }

void Entity::setPosition(const glm::vec3& p, const Entity* reference) {
    if (reference == parent_) {
        // Only the translation is written, here and below, so rotation and scale survive
        // untouched, without a trip through a matrix.
        transform_.translation = p;
        return;
    }
    const glm::vec3 world = reference ? glm::vec3(reference->worldMatrix() * glm::vec4(p, 1.0f)) : p;
    transform_.translation = parent_ ? glm::vec3(glm::inverse(parent_->worldMatrix()) * glm::vec4(world, 1.0f)) : world;
}

glm::quat Entity::orientation(const Entity* reference) const {
    return Transform::fromMatrix(transformMatrix(reference)).rotation;
}

glm::vec3 Entity::convertPosition(const glm::vec3& p, const Entity* from) const {
    // Goes from the given space to world, then into this entity's space; a null from means p is
    // already in world space.
    const glm::vec3 world = from ? glm::vec3(from->worldMatrix() * glm::vec4(p, 1.0f)) : p;
    return glm::vec3(glm::inverse(worldMatrix()) * glm::vec4(world, 1.0f));
}

void Entity::look(const glm::vec3& at, const glm::vec3& from, const glm::vec3& up, const Entity* reference) {
    glm::vec3 forward = at - from;
    // With at and from practically equal there is no direction to face, so the entity moves to
    // from and keeps its rotation.
    if (glm::length(forward) < 1e-9f) {
        setPosition(from, reference ? reference : parent_);
        return;
    }
    // The entity faces along −z. From the origin towards (0, 0, −1) with up +y, back is (0, 0, 1),
    // right is (1, 0, 0) and the rotation is the identity.
    const glm::vec3 back = glm::normalize(-forward); // the entity's +z
    glm::vec3 right = glm::cross(up, back);
    if (glm::length(right) < 1e-6f) {
        // Looking along `up`: any perpendicular will do.
        right = glm::cross(std::abs(back.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0), back);
    }
    right = glm::normalize(right);
    // up need not be perpendicular to the view direction; this recomputes it so that the three
    // axes are orthonormal.
    const glm::vec3 realUp = glm::cross(back, right);
    glm::mat4 m(1.0f);
    // The axes carry the current scale because setTransformMatrix replaces the whole transform,
    // scale included.
    m[0] = glm::vec4(right * transform_.scale.x, 0.0f);
    m[1] = glm::vec4(realUp * transform_.scale.y, 0.0f);
    m[2] = glm::vec4(back * transform_.scale.z, 0.0f);
    m[3] = glm::vec4(from, 1.0f);
    const Entity* space = reference ? reference : parent_;
    const glm::vec3 keepScale = transform_.scale;
    setTransformMatrix(m, space);
    // In the parent's space the scale was not meant to change, so the exact values are put back in
    // place of those recovered from the matrix. In another space the recovered scale stands, since
    // it accounts for the spaces between.
    if (space == parent_) transform_.scale = keepScale;
}

EntityRef Entity::clone(bool recursive) const {
    EntityRef copy = make(name_);
    copy->enabled_ = enabled_;
    copy->transform_ = transform_;
    // Each holder makes its own copy, so the clone gets its own component entries under the same
    // type keys.
    for (const auto& [type, holder] : components_) copy->components_.emplace(type, holder->copy());
    if (recursive) {
        // Children are cloned with their whole subtrees and attached to the copy. The copy itself
        // has no parent, even when the source has one.
        for (const auto& c : children_) copy->addChild(c->clone(true));
    }
    return copy;
}

} // namespace tarn::scene
