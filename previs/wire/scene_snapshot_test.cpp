/*
 * Checks the reading of scenes and changes, the order in which a change is applied, the limits on
 * list length, and the writing of event payloads. Inputs are JSON texts put together from small
 * helpers, and failures are compared by the path of the error. A change is tested on a scene read
 * from text, with overlapping ids that make each step visible in the result. The payload tests
 * also capture the log, since an unwritable record shows itself only there and as an empty object.
 */
#include "wire/scene_snapshot.h"

#include <limits>

#include "core/logger.h"
#include "wire/capture_export.h"
#include "wire/view_records.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

namespace {

// The extra text goes in just before the closing brace, so it must begin with a comma.
std::string object(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","kind":"prop","transform":{})" + extra + "}";
}

// Ids in scene order, so a comparison checks position as well as presence.
std::vector<std::string> ids(const NativeSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& o : s.objects) out.push_back(o.id);
    return out;
}

} // namespace

TEST(NativeSnapshot, ReadsWholeOrFails) {
    struct Case {
        std::string text;
        const char* path;
    };
    // Errors inside a record name the path to the key, as in objects[1].kind for the second
    // object. When the document itself is at fault, because it is null, an array, cut off or
    // empty, the path is empty.
    const Case cases[] = {
        {R"({"env":{},"objects":[]})", "<ok>"},
        {R"({"objects":[]})", "env"},
        {R"({"env":{},"objects":null})", "objects"},
        {R"({"env":{"sun":{}},"objects":[]})", "env.sun.lux"},
        {R"({"env":{},"objects":[)" + object("a") + R"(,{"id":"b","transform":{}}]})", "objects[1].kind"},
        {"null", ""},
        {"[]", ""},
        {R"({"env":{},"objects":[)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeSnapshot>(c.text), c.path) << c.text;
    auto bad = read<NativeSnapshot>(R"({"env":{},"objects":[)");
    ASSERT_FALSE(bad);
    // With an empty path the message is all that tells the caller what went wrong.
    EXPECT_FALSE(bad.error().message.empty());
}

TEST(NativeDiff, FieldsOptionalPosesLenient) {
    struct Case {
        std::string text;
        const char* path;
    };
    // Upserted objects and removed ids are strict, so one bad entry fails the whole change. Poses
    // are lenient: even the number 3 reads.
    const Case cases[] = {
        {"{}", "<ok>"},
        {R"({"upsert":null,"remove":null})", "<ok>"},
        {R"({"upsert":[)" + object("a") + R"(,{"id":"b","transform":{}}]})", "upsert[1].kind"},
        {R"({"remove":["a",3]})", "remove[1]"},
        {R"({"env":{"msaa":1}})", "env.msaa"},
        {R"({"poses":3})", "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeDiff>(c.text), c.path) << c.text;

    auto empty = read<NativeDiff>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->upsert || empty->remove || empty->env || empty->poses);
    EXPECT_EQ(written(*empty), "{}");

    // A wrong type gives a list that is present but empty, unlike the absent one of the empty
    // change above.
    auto three = read<NativeDiff>(R"({"poses":3})");
    ASSERT_TRUE(three->poses);
    EXPECT_TRUE(three->poses->items.empty());

    // Six entries go in and two come out. The second lacks an id, "c" lacks nodes, the id 5 is not
    // a string and "x" is not an object; null nodes are allowed, so "b" stays.
    auto poses = read<NativeDiff>(R"({"poses":[{"id":"a","nodes":[{"n":"x"}]},{"nodes":[]},{"id":"b","nodes":null},
        {"id":"c"},{"id":5,"nodes":[]},"x"]})");
    ASSERT_TRUE(poses);
    ASSERT_EQ(poses->poses->items.size(), 2u);
    EXPECT_EQ(poses->poses->items[0].id, "a");
    EXPECT_EQ(poses->poses->items[0].nodes.items.size(), 1u);
    EXPECT_EQ(poses->poses->items[1].id, "b");
    EXPECT_TRUE(poses->poses->items[1].nodes.items.empty());
    EXPECT_EQ(written(poses->poses->items[1]), R"({"id":"b","nodes":[]})");
}

TEST(NativeDiff, AppliedAsEnvRemoveUpsertPoses) {
    auto scene = read<NativeSnapshot>(R"({"env":{"exposureBias":1,"skyKey":"a"},"objects":[)" + object("a") + "," +
                                      object("b", R"(,"name":"old")") + "," + object("c") + "]}");
    ASSERT_TRUE(scene);
    // The JSON names poses first and upsert last, to show that the order of keys has no say in the
    // order of the steps. Removal leaves only "a"; the upsert then appends "b" and "d" and
    // replaces "a" where it stands.
    auto diff =
        read<NativeDiff>(R"({"poses":[{"id":"b","nodes":[{"n":"arm","t":[1,2,3]}]},{"id":"d","nodes":[{"n":"x"}]},
        {"id":"gone","nodes":[]}],"env":{"timeSec":2},"remove":["b","c","gone"],"upsert":[)" +
                         object("b", R"(,"name":"new","nodes":[{"n":"leg"}])") + "," + object("d") + "," +
                         object("a", R"(,"name":"a2")") + "]}");
    ASSERT_TRUE(diff) << diff.error().describe();
    applyDiff(*scene, *diff);

    // The environment is replaced whole, not merged.
    EXPECT_EQ(scene->env.exposureBias, std::nullopt);
    // The new environment had only timeSec, so the exposureBias of 1 from the old one must be
    // gone.
    EXPECT_EQ(scene->env.timeSec, 2.0f);
    // Removed then upserted: present, from the upsert; unknown ids are ignored.
    EXPECT_EQ(ids(*scene), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(scene->objects[0].name, "a2");
    EXPECT_EQ(scene->objects[1].name, "new");
    // Poses come last, so they replace the upserted nodes and reach new objects.
    ASSERT_TRUE(scene->objects[1].nodes);
    ASSERT_EQ(scene->objects[1].nodes->items.size(), 1u);
    // The upsert brought "leg" for this object and the pose update "arm"; the later step wins and
    // the lists are not merged.
    EXPECT_EQ(scene->objects[1].nodes->items[0].n, "arm");
    ASSERT_TRUE(scene->objects[2].nodes);
    EXPECT_EQ(scene->objects[2].nodes->items[0].n, "x");

    // An empty change must leave the objects and the environment equal to this copy.
    NativeSnapshot before = *scene;
    applyDiff(*scene, *read<NativeDiff>("{}"));
    EXPECT_EQ(scene->objects, before.objects);
    EXPECT_EQ(scene->env, before.env);
}

TEST(NativeDiff, ListsOverTheirBoundFailOnlyWhereTheyAreStrict) {
    // Builds a JSON array of n copies of one entry, with a comma before each but the first.
    auto many = [](const std::string& entry, std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + entry;
        return s + "]";
    };
    // Comfortably above the bound, so that keeping exactly kMaxNodeListItems shows a cut and not a
    // coincidence.
    const std::size_t over = kMaxNodeListItems + 5;
    const std::string pose = R"({"n":"arm"})";
    const std::string box = R"({"n":"b","c":[0,0,0],"s":[1,1,1]})";

    // Lenient lists keep their first entries: the diff and the snapshot still read.
    auto diff = read<NativeDiff>(R"({"poses":[{"id":"a","nodes":)" + many(pose, over) + "}," +
                                 many(R"({"id":"b","nodes":[]})", over).substr(1) + "}");
    // The outer list holds over + 1 updates: "a", then the copies of "b", whose opening bracket
    // substr(1) cut away. The inner list of "a" is too long as well, so both levels are tested at
    // once.
    ASSERT_TRUE(diff) << diff.error().describe();
    ASSERT_EQ(diff->poses->items.size(), kMaxNodeListItems);
    EXPECT_EQ(diff->poses->items[0].nodes.items.size(), kMaxNodeListItems);

    auto scene = read<NativeSnapshot>(R"({"env":{},"objects":[)" +
                                      object("a", R"(,"nodes":)" + many(pose, over) + R"(,"col":)" + many(box, over)) +
                                      "," + object("b") + "]}");
    ASSERT_TRUE(scene) << scene.error().describe();
    // The object after the overlong lists is still read, so the cut affects just the lists and not
    // what follows them.
    ASSERT_EQ(scene->objects.size(), 2u);
    EXPECT_EQ(scene->objects[0].nodes->items.size(), kMaxNodeListItems);
    EXPECT_EQ(scene->objects[0].col->items.size(), kMaxNodeListItems);

    // A strict list over its bound is an error of the record that holds it.
    const std::string opening = R"({"offset":1,"w":1,"h":2,"sill":0})";
    // A single opening too many is enough to fail. The path ends at the list, not at an element,
    // and index 1 shows that the valid object before it is not blamed.
    EXPECT_EQ(errorPath<NativeSnapshot>(R"({"env":{},"objects":[)" + object("a") + "," +
                                        object("w", R"(,"geom":{"openings":)" + many(opening, kMaxOpenings + 1) + "}") +
                                        "]}"),
              "objects[1].geom.openings");
}

TEST(NativeSnapshot, RoundTripsThroughJson) {
    const std::string text =
        R"({"env":{"sun":{"lux":100000,"rgb":[1,0.96,0.9]},"precip":{"kind":"snow","count":5000,
        "velocity":[0,-1,0],"sizeMm":3,"seed":4294967295,"streakSec":0,"clip":[0,0,0,4,3,5]},"haze":{"extinction":0.02}},
        "objects":[)" +
        object("wall", R"(,"geom":{"x2":4,"openings":[{"offset":1,"w":0.9,"h":2.1,"sill":0}]})") + "," +
        object("lamp", R"(,"light":{"lumens":2000,"aim":{"x":0,"y":-1,"z":0}},"parentId":"wall")") + "," +
        object("actor", R"(,"nodes":[{"n":"a","q":[0,0,0,3],"hide":true}],"col":[],
        "skeleton":{"height":1.75,"rootT":[0,0,0],"rootQ":[0,0,0,1],"bones":[]})") +
        "]}";
    auto first = read<NativeSnapshot>(text);
    ASSERT_TRUE(first) << first.error().describe();
    // The second reading is compared with the first, not with the input text: the node's q of
    // [0,0,0,3] is normalised on reading and so is never written back as sent.
    auto again = read<NativeSnapshot>(written(*first));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->env, first->env);
    EXPECT_EQ(again->objects, first->objects);
    EXPECT_EQ(written(*again), written(*first));
    // The largest 32-bit unsigned value; it would not survive a detour through float or a signed
    // 32-bit integer.
    EXPECT_EQ(again->env.precip->seed, 4294967295u);
}

TEST(SceneJSON, DictionaryNeverFailsAndNeverWritesNull) {
    NativeTransformEvent e;
    e.id = "o1";
    e.q = {0, 0, 0, 1};
    e.phase = "commit";
    e.action = "move";
    Json d = SceneJSON::dictionary(e);
    ASSERT_TRUE(d.is_object());
    // Counts the fields left at their defaults too, as only four were set above.
    EXPECT_EQ(d.size(), 12u);
    EXPECT_EQ(d["action"], "move");
    for (auto it = d.begin(); it != d.end(); ++it) EXPECT_FALSE(it->is_null()) << it.key();

    // Must exist before the failing call below, or its log record would be missed.
    ScopedLogCapture logs;
    // JSON has no form for infinity, so one such field empties the whole payload instead of
    // leaving out its own key.
    e.wy = std::numeric_limits<float>::infinity();
    Json empty = SceneJSON::dictionary(e);
    EXPECT_TRUE(empty.is_object());
    EXPECT_TRUE(empty.empty());
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, LogLevel::Error);
    EXPECT_EQ(logs.records()[0].subsystem, "cz.tarn.scene3d");
    // The logged text names the offending key, which the empty object cannot do.
    EXPECT_TRUE(logs.contains("wy"));

    // A NaN held in a double is refused in the same way as a non-finite float.
    NativeExportFinishResult done{"file:///tmp/a.mp4", 1024, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_TRUE(SceneJSON::dictionary(done).empty());
    // With a finite duration the same record writes in full: bytes stays an integer, while the
    // duration of 4 appears as 4.0.
    done.durationSec = 4;
    EXPECT_EQ(json::dumpJson(SceneJSON::dictionary(done)),
              R"({"uri":"file:///tmp/a.mp4","bytes":1024,"durationSec":4.0})");
}
