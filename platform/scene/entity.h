#pragma once
// The 3-D entity tree. An entity has a name, ordered children, a local
// transform and components keyed by type. Parents own their children;
// an entity keeps only a plain pointer to its parent.
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "scene/transform.h"

namespace tarn::scene {

class Entity;
using EntityRef = std::shared_ptr<Entity>;

class Entity : public std::enable_shared_from_this<Entity> {
public:
    static EntityRef make(std::string name = {});
    ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // ---- tree ----
    Entity* parent() const { return parent_; }
    const std::vector<EntityRef>& children() const { return children_; }
    // Moves child under this entity (appended last). With preservingWorldTransform
    // its local transform is changed so that it stays where it was in the world.
    // False (nothing changes) for a null child, this entity, or one of its ancestors.
    bool addChild(const EntityRef& child, bool preservingWorldTransform = false);
    void removeFromParent();
    // Depth-first, this entity first; null when there is none.
    EntityRef findEntity(const std::string& name);
    // Visits this entity and every descendant, parents before children.
    void visit(const std::function<void(Entity&)>& fn);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Enabled, and so is every ancestor.
    bool isEnabledInHierarchy() const;

    // ---- transforms ----
    const Transform& transform() const { return transform_; }
    void setTransform(const Transform& t) { transform_ = t; }
    glm::vec3 position() const { return transform_.translation; }
    void setPosition(const glm::vec3& p) { transform_.translation = p; }
    glm::quat orientation() const { return transform_.rotation; }
    void setOrientation(const glm::quat& q) { transform_.rotation = q; }
    glm::vec3 scale() const { return transform_.scale; }
    void setScale(const glm::vec3& s) { transform_.scale = s; }

    glm::mat4 worldMatrix() const;
    // This entity's transform in the space of `reference` (the world when null).
    glm::mat4 transformMatrix(const Entity* reference) const;
    void setTransformMatrix(const glm::mat4& m, const Entity* reference);
    glm::vec3 position(const Entity* reference) const;
    void setPosition(const glm::vec3& p, const Entity* reference);
    glm::quat orientation(const Entity* reference) const;
    glm::vec3 convertPosition(const glm::vec3& p, const Entity* from) const; // into this entity's space
    // Places the entity at `from` (in the parent's space, or reference's when given)
    // turned so that its −z axis points at `at`, its +y as close to `up` as can be.
    void look(const glm::vec3& at, const glm::vec3& from, const glm::vec3& up = {0, 1, 0},
              const Entity* reference = nullptr);

    // ---- components ----
    template <class T>
    void set(T value) {
        components_[std::type_index(typeid(T))] = std::make_unique<Holder<std::decay_t<T>>>(std::move(value));
    }
    template <class T>
    T* get() {
        auto it = components_.find(std::type_index(typeid(T)));
        return it == components_.end() ? nullptr : &static_cast<Holder<T>*>(it->second.get())->value;
    }
    template <class T>
    const T* get() const {
        auto it = components_.find(std::type_index(typeid(T)));
        return it == components_.end() ? nullptr : &static_cast<const Holder<T>*>(it->second.get())->value;
    }
    template <class T>
    bool has() const {
        return components_.count(std::type_index(typeid(T))) != 0;
    }
    template <class T>
    void remove() {
        components_.erase(std::type_index(typeid(T)));
    }
    std::size_t componentCount() const { return components_.size(); }

    // A copy with copies of the components (resources that never change, such
    // as meshes and textures, are shared) and, when recursive, of every descendant.
    // The clone has no parent.
    EntityRef clone(bool recursive = true) const;

private:
    explicit Entity(std::string name) : name_(std::move(name)) {}

    struct HolderBase {
        virtual ~HolderBase() = default;
        virtual std::unique_ptr<HolderBase> copy() const = 0;
    };
    template <class T>
    struct Holder final : HolderBase {
        explicit Holder(T v) : value(std::move(v)) {}
        std::unique_ptr<HolderBase> copy() const override { return std::make_unique<Holder<T>>(value); }
        T value;
    };

    std::string name_;
    Entity* parent_ = nullptr;
    std::vector<EntityRef> children_;
    bool enabled_ = true;
    Transform transform_;
    std::unordered_map<std::type_index, std::unique_ptr<HolderBase>> components_;
};

} // namespace tarn::scene
