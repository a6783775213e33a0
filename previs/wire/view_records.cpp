/*
 * Reads and writes the scene view's records through constexpr tables of key and member pairs. The
 * fromJson and toJson methods only pass on to their table, which decides the accepted keys, which
 * of them may be missing, and the order they are written in. Menu items are the exception: their
 * children key has its own reader, which calls NativeMenuItem::fromJson and so recurses through
 * the same table. A thread-local counter follows that recursion and stops it at kMenuMaxDepth.
 */
#include "wire/view_records.h"

#include "core/json_record.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;

namespace {

// The level of the menu item being read on this thread, the top level being 1.
thread_local int tMenuDepth = 1;

// Children by hand, so the depth is bounded before the stack is.
void readChildren(ObjectReader& r, std::string_view key, std::optional<std::vector<NativeMenuItem>>& out) {
    const Json* c = r.find(key);
    // A missing or null key is no error: out is left as it was, so a leaf item needs no children
    // key.
    if (!c || c->is_null()) return;
    if (!c->is_array()) return r.fail(key, std::string("očekáváno pole, je ") + json::typeName(*c));
    // With the limit at 32, an item on level 31 passes, since 31 is less than 32, and its children
    // are read on level 32. There a non-empty array is refused before any recursion, while an
    // empty one still passes.
    if (!c->empty() && tMenuDepth >= kMenuMaxDepth)
        return r.fail(key, "nabídka je vnořená hlouběji než " + std::to_string(kMenuMaxDepth) + " úrovní");
    // Counts one level down for the loop below. The destructor takes it back on the early return
    // and on an exception as well; the counter outlives this call on its thread, so a missed
    // decrement would leave the next menu fewer levels.
    struct Level {
        Level() { ++tMenuDepth; }
        ~Level() { --tMenuDepth; }
        // A copy would decrement twice for a single increment.
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    } level;
    // The base that element indexes are added to, so a fault deep in a tree names its exact place,
    // such as [2].children[0].children[0].title.
    const std::string path = r.pathOf(key);
    std::vector<NativeMenuItem> children;
    children.reserve(c->size());
    for (std::size_t i = 0; i < c->size(); ++i) {
        auto child = NativeMenuItem::fromJson((*c)[i], json::indexPath(path, i));
        // The child's error already carries its full path, so it goes up unchanged instead of
        // being reported under this key. One bad child therefore refuses the whole tree above it.
        if (!child) return r.fail(std::move(child).error());
        children.push_back(std::move(child).value());
    }
    // Set only once the loop has read all children, so a failure leaves no partial list. An empty
    // array also ends here and gives a present but empty vector, which is not equal to a missing
    // one.
    out = std::move(children);
}

constexpr auto kMenuItem = json::record(
    json::optional("id", &NativeMenuItem::id), json::required("title", &NativeMenuItem::title),
    json::optional("subtitle", &NativeMenuItem::subtitle), json::optional("sfSymbol", &NativeMenuItem::sfSymbol),
    json::optional("destructive", &NativeMenuItem::destructive), json::optional("checked", &NativeMenuItem::checked),
    json::optional("disabled", &NativeMenuItem::disabled),
    json::optional("separatorBefore", &NativeMenuItem::separatorBefore),
    json::optional("inline", &NativeMenuItem::inline_),
    json::optional("children", &NativeMenuItem::children).readWith(readChildren),
    json::optional("keyInput", &NativeMenuItem::keyInput),
    json::optional("keyModifiers", &NativeMenuItem::keyModifiers));

constexpr auto kViewpoint = json::record(
    json::required("mode", &NativeViewpoint::mode), json::optional("cameraId", &NativeViewpoint::cameraId),
    json::optional("target", &NativeViewpoint::target), json::optional("pivot", &NativeViewpoint::pivot),
    json::optional("distance", &NativeViewpoint::distance), json::optional("yawDeg", &NativeViewpoint::yawDeg),
    json::optional("pitchDeg", &NativeViewpoint::pitchDeg));

// Written keys follow the order of these entries and not that of the input: q comes out between wz
// and yaw wherever it stood when read.
constexpr auto kTransformEvent = json::record(
    json::required("id", &NativeTransformEvent::id), json::required("x", &NativeTransformEvent::x),
    json::required("y", &NativeTransformEvent::y), json::required("z", &NativeTransformEvent::z),
    json::required("wx", &NativeTransformEvent::wx), json::required("wy", &NativeTransformEvent::wy),
    json::required("wz", &NativeTransformEvent::wz), json::required("q", &NativeTransformEvent::q),
    json::required("yaw", &NativeTransformEvent::yaw), json::required("pitch", &NativeTransformEvent::pitch),
    json::required("phase", &NativeTransformEvent::phase), json::optional("sx", &NativeTransformEvent::sx),
    json::optional("sy", &NativeTransformEvent::sy), json::optional("sz", &NativeTransformEvent::sz),
    json::optional("action", &NativeTransformEvent::action),
    json::optional("standHeight", &NativeTransformEvent::standHeight),
    json::optional("standHeightDelta", &NativeTransformEvent::standHeightDelta));

// The first fault in this order is the one reported, so a bad triangles hides missing keys listed
// after it.
constexpr auto kStats = json::record(
    json::required("fps", &NativeStats::fps), json::required("low1", &NativeStats::low1),
    json::required("frameMs", &NativeStats::frameMs), json::optional("gpuMs", &NativeStats::gpuMs),
    json::required("triangles", &NativeStats::triangles), json::required("entities", &NativeStats::entities),
    json::required("lights", &NativeStats::lights), json::required("shadowedLights", &NativeStats::shadowedLights),
    json::required("post", &NativeStats::post), json::required("renderScale", &NativeStats::renderScale),
    json::required("quality", &NativeStats::quality));

constexpr auto kLabel = json::record(
    json::required("id", &NativeLabel::id), json::required("title", &NativeLabel::title),
    json::optional("secondaryTitle", &NativeLabel::secondaryTitle), json::optional("subtitle", &NativeLabel::subtitle),
    json::optional("dotColor", &NativeLabel::dotColor), json::optional("avatarUrl", &NativeLabel::avatarUrl));

// The position and direction are JSON arrays of exactly three numbers, unlike a viewpoint's
// target, which is an object with x, y and z.
constexpr auto kPeer =
    json::record(json::required("id", &NativePeer::id), json::required("position", &NativePeer::position),
                 json::required("direction", &NativePeer::direction), json::required("name", &NativePeer::name),
                 json::optional("role", &NativePeer::role), json::optional("avatarUrl", &NativePeer::avatarUrl));

// The transform key must be present, but an empty object is enough and gives a default
// NativeTransform.
constexpr auto kGhost =
    json::record(json::required("id", &NativeGhost::id), json::required("transform", &NativeGhost::transform),
                 json::required("fovDeg", &NativeGhost::fovDeg), json::required("aspect", &NativeGhost::aspect),
                 json::optional("label", &NativeGhost::label));

} // namespace

JsonResult<NativeViewpoint> NativeViewpoint::fromJson(const Json& v, const std::string& path) {
    return kViewpoint.read(v, path);
}

JsonResult<Json> NativeViewpoint::toJson() const { return kViewpoint.write(*this); }

JsonResult<NativeTransformEvent> NativeTransformEvent::fromJson(const Json& v, const std::string& path) {
    return kTransformEvent.read(v, path);
}

JsonResult<Json> NativeTransformEvent::toJson() const { return kTransformEvent.write(*this); }

JsonResult<NativeStats> NativeStats::fromJson(const Json& v, const std::string& path) { return kStats.read(v, path); }

// Gives an error instead of JSON when a number has no JSON form, such as an fps of NaN.
JsonResult<Json> NativeStats::toJson() const { return kStats.write(*this); }

JsonResult<NativeMenuItem> NativeMenuItem::fromJson(const Json& v, const std::string& path) {
    return kMenuItem.read(v, path);
}

JsonResult<Json> NativeMenuItem::toJson() const { return kMenuItem.write(*this); }

// Written out by hand, so a new member must be added here too or two items that differ only in it
// compare equal. Comparing children calls this operator again for each pair, down the tree.
bool NativeMenuItem::operator==(const NativeMenuItem& o) const {
    return id == o.id && title == o.title && subtitle == o.subtitle && sfSymbol == o.sfSymbol &&
           destructive == o.destructive && checked == o.checked && disabled == o.disabled &&
           separatorBefore == o.separatorBefore && inline_ == o.inline_ && children == o.children &&
           keyInput == o.keyInput && keyModifiers == o.keyModifiers;
}

JsonResult<NativeLabel> NativeLabel::fromJson(const Json& v, const std::string& path) { return kLabel.read(v, path); }

JsonResult<Json> NativeLabel::toJson() const { return kLabel.write(*this); }

JsonResult<NativePeer> NativePeer::fromJson(const Json& v, const std::string& path) { return kPeer.read(v, path); }

JsonResult<Json> NativePeer::toJson() const { return kPeer.write(*this); }

JsonResult<NativeGhost> NativeGhost::fromJson(const Json& v, const std::string& path) { return kGhost.read(v, path); }

JsonResult<Json> NativeGhost::toJson() const { return kGhost.write(*this); }

} // namespace tarn
