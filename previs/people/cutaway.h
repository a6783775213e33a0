#pragma once
// The plan of the scene's rooms (from its wall, floor and ceiling objects)
// and the per-frame decision which walls and ceilings are cut away for an
// eye looking at the set from outside. Pure geometry; the scene side lives
// in ScenePeople.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tarn::previs {

class SceneNode;

namespace Cutaway {

// Plan points are (world x, world z).
struct Room {
    std::vector<glm::vec2> outline;
    float floorY = 0;
    float topY = 0;
    friend bool operator==(const Room&, const Room&) = default;
};

struct Wall {
    std::string id;
    glm::vec2 a{0.0f};
    glm::vec2 b{0.0f};
    float h = 2.7f;
};

struct Polygon {
    std::vector<glm::vec2> points;
    float y = 0;
};

// The even-odd rule.
bool insideOutline(const glm::vec2& p, const std::vector<glm::vec2>& outline);
// Inside some room, or within `margin` of its outline or heights.
bool isInsideRoom(const glm::vec3& p, const std::vector<Room>& rooms, float margin);
std::vector<Room> buildRooms(const std::vector<Polygon>& floors, const std::vector<Polygon>& ceilings,
                             const std::vector<Wall>& walls);
// The wall's midpoint and its unit normal pointing away from the plan centre.
std::pair<glm::vec2, glm::vec2> facing(const glm::vec2& a, const glm::vec2& b, const glm::vec2& centre);

} // namespace Cutaway

// The rebuilt geometry of the cut-away.
struct CutawayPlan {
    std::vector<Cutaway::Room> rooms;
    std::map<std::string, std::pair<glm::vec2, glm::vec2>> walls; // id → (mid, outward)
    std::map<std::string, float> ceilings;                        // id → world y

    void rebuild(const std::map<std::string, std::unique_ptr<SceneNode>>& nodes);
    // The walls and ceilings to cut away for an eye in a view mode.
    std::vector<std::string> hiddenFor(const glm::vec3& eye, const std::string& mode) const;
};

} // namespace tarn::previs
