/*
 * Keeps the list of widget faces, builds the gallery pieces that show shared components alone, and
 * turns either kind of face into an image. The list is filled from widgetDeclarations on first
 * use, and both widgetFaces and registerWidgetFace take one mutex before touching it. A piece is
 * made on request by pieceFace and is not put in that list; its build callback goes to wqPiece.
 * renderFace calls a face's build, then its tint if it has one, and paints the result while
 * collecting tap targets and texts. tapAt later searches those targets.
 */
#include "widgethost/wq_faces.h"

#include <QPainterPath>

#include <mutex>

#include "widgethost/widget_data.h"
#include "widgethost/wq_components.h"
#include "widgethost/wq_widgets.h"

namespace tarn::widgets {

namespace {

std::mutex& wqFacesMutex() {
    static std::mutex m;
    return m;
}

// Callers hold wqFacesMutex. The vector is built once, and afterwards elements are only
// overwritten in place, so its length and order stay those of the declarations.
std::vector<WidgetFace>& wqFaces() {
    static std::vector<WidgetFace> faces = widgetDeclarations();
    return faces;
}

// The shared pieces, each alone on the sample snapshot.
WNodePtr wqPiece(std::string_view name, const TarnEntry& entry) {
    // The snapshot is dereferenced unchecked, so the entry must carry one; pieceFace fills it in
    // before calling.
    const TarnSnapshot& s = *entry.snapshot;
    const WText w(s.lang);
    const double now = entry.date;
    if (name == "header")
        return tarnFrame(
            vstack({header("tasks", "Úkoly", w.andMore(4)), hairline(0),
                    header("calendar", "Velmi dlouhý název kalendáře, který se nevejde", std::nullopt), spacerNode(0)},
                   8),
            false);
    if (name == "fitlist")
        return tarnFrame(
            vstack(
                {header("tasks", "Úkoly", std::nullopt),
                 fitList(
                     s.tasks.items.size(), s.tasks.total, [w](std::int64_t n) { return w.andMore(n); }, 6, 8, true, 2,
                     [&s, entry, now, w](std::size_t i) {
                         // Snapshot times are divided by 1000 to bring them to the unit of now,
                         // which comes from entry.date.
                         const WTask& t = s.tasks.items[i];
                         return hstack({taskCheck(entry, t, 20),
                                        titleBlock("", t.title, t.due ? w.when(*t.due / 1000, {}, now) : "", {}, true)},
                                       8);
                     })},
                10),
            false);
    if (name == "mediumlist")
        return tarnFrame(mediumList(
                             "meetings", "Meetingy", s.meetings.items.size(), s.meetings.total,
                             [w](std::int64_t n) { return w.andMore(n); }, 10,
                             [&s, w, now](std::size_t i) {
                                 const WMeeting& m = s.meetings.items[i];
                                 return artRow(s.ref(m.ref), m.img, "video.fill",
                                               w.when(m.start / 1000, m.end / 1000, now), m.title, m.place,
                                               named::green, true,
                                               m.online ? std::optional<std::string>("video.fill") : std::nullopt, 64);
                             }),
                         false);
    // Three gates side by side: locked, signed out, and an entry with no snapshot at all. The
    // first two edit their own copies of the entry, and the title callback picks its wording by
    // language.
    if (name == "guarded") {
        TarnEntry locked = entry;
        locked.snapshot.edit().locked = true;
        TarnEntry signedOut = entry;
        signedOut.snapshot.edit().signedIn = false;
        signedOut.snapshot.edit().lang = "en";
        auto gate = [](const TarnEntry& e) {
            return guarded(
                e, std::string("tasks"), [](const WText& t) { return t.english() ? "Tasks" : "Úkoly"; },
                [](const TarnSnapshot& snap) { return snap.tasks.total; },
                [](const TarnSnapshot&, const WText&) { return spacerNode(0); });
        };
        return hstack({filling(gate(locked)), filling(gate(signedOut)), filling(gate(TarnEntry{now, {}, false, {}}))},
                      0, false);
    }
    if (name == "cover")
        return tarnFrame(
            hstack({cover(s.ref(std::string("a")), 12), cover(s.ref(std::string("c")), 12), cover(nullptr, 12)}, 10),
            false);
    // One thumb with a reference, one with only an image name, and one with neither, leaving just
    // the symbol to go by.
    if (name == "thumb")
        return tarnFrame(hstack({framed(thumb(s.ref(std::string("b")), {}, "film"), 96, 54),
                                 framed(thumb(nullptr, std::string("missing.png"), "calendar"), 96, 54),
                                 framed(thumb(nullptr, {}, "doc.text"), 96, 54)},
                                10),
                         false);
    if (name == "avatar") {
        std::vector<WNodePtr> row;
        for (const WChat& c : s.chats.items) row.push_back(avatar(c, s.ref(c.ref), 36));
        // Needs at least two chats in the snapshot. The copy gets its own id and kind, so a bot
        // avatar appears even when the list has none.
        WChat bot = s.chats.items[1];
        bot.id = "bot";
        bot.kind = "bot";
        row.push_back(avatar(bot, nullptr, 36));
        return tarnFrame(hstack(std::move(row), 10), false);
    }
    if (name == "artrow") {
        std::vector<WNodePtr> rows;
        for (const WShift& sh : s.shifts.items)
            rows.push_back(artRow(s.ref(sh.ref), {}, "clock", w.when(sh.start / 1000, sh.end / 1000, now), sh.title,
                                  sh.place, named::red, false,
                                  sh.proposal ? std::optional<std::string>("checkmark") : std::nullopt, 72));
        return tarnFrame(vstack(std::move(rows), 10), false);
    }
    if (name == "banner") {
        // Needs a reference named "a" and at least one project, as both are used without a check.
        const WRef& a = *s.ref(std::string("a"));
        return banner(a, std::string("shoot-day"), w.shootLine(s.projects.items[0], now), w.andMore(2));
    }
    // Puts the controls in their different phases at once. The copy is marked as not a sample and
    // given every permission flag, with an action table written by hand.
    if (name == "controls") {
        TarnEntry live = entry;
        live.isSample = false;
        live.snapshot.edit().owner = "sample";
        live.snapshot.edit().can = WCan{true, true, true};
        const double until = now + 10;
        // Keys join kind and item: "meeting" with "2" gives "meeting:2", in the Ask phase. Meeting
        // "1" has no key, so its buttons show the state before any tap. Each action runs until ten
        // past now, so none has expired at the entry's own date.
        live.actions = {
            {"meeting:2", {ActionPhase::Ask, until, {}, {}}},   {"meeting:3", {ActionPhase::Busy, until, {}, {}}},
            {"meeting:4", {ActionPhase::Done, until, {}, now}}, {"shift:2", {ActionPhase::Failed, until, {}, {}}},
            {"task:2", {ActionPhase::Busy, until, {}, {}}},     {"task:3", {ActionPhase::Done, until, "todo", now}},
            {"task:4", {ActionPhase::Failed, until, {}, {}}}};
        std::vector<WNodePtr> buttons;
        for (const char* item : {"1", "2", "3", "4"})
            buttons.push_back(confirmButton(live, "meeting", item, "", "Přijmout", "Přijato", w, false));
        std::vector<WNodePtr> compact;
        for (const char* item : {"1", "2", "3", "4"})
            compact.push_back(confirmButton(live, "meeting", item, "", "Přijmout", "Přijato", w, true));
        compact.push_back(confirmButton(live, "shift", "2", "", "Potvrdit", "Potvrzeno", w, true));
        std::vector<WNodePtr> rings;
        for (const WTask& t : s.tasks.items) {
            // The snapshot is const here, so tap is switched on in a copy of each task.
            WTask tap = t;
            tap.tap = true;
            rings.push_back(taskCheck(live, tap, 22));
        }
        return tarnFrame(vstack({hstack(std::move(buttons), 8), hstack(std::move(compact), 8),
                                 hstack(std::move(rings), 10), spacerNode(0)},
                                12),
                         false);
    }
    // Reached when a name has no branch above, which through pieceFace means it was added to
    // kWqPieces alone.
    return spacerNode(0);
}

// Must match the names tested in wqPiece: pieceFace refuses a name that is absent here, even if a
// branch exists for it. pieceNames keeps this order.
constexpr const char* kWqPieces[] = {"header", "fitlist", "mediumlist", "guarded", "cover",
                                     "thumb",  "avatar",  "artrow",     "banner",  "controls"};

} // namespace

const std::vector<WidgetFace>& widgetFaces() {
    std::lock_guard lock(wqFacesMutex());
    return wqFaces();
}

// Returns a pointer into the shared list, or null for an unknown kind. Pieces are not found here;
// they come from pieceFace.
const WidgetFace* widgetFace(std::string_view kind) {
    for (const auto& f : widgetFaces())
        if (f.kind == kind) return &f;
    return nullptr;
}

// Overwrites the whole face, including sizes and tint, at its existing position. A kind that was
// not declared matches nothing, and the face is dropped silently.
void registerWidgetFace(WidgetFace face) {
    std::lock_guard lock(wqFacesMutex());
    for (auto& f : wqFaces())
        if (f.kind == face.kind) {
            f = std::move(face);
            return;
        }
}

std::vector<std::string> pieceNames() {
    std::vector<std::string> out;
    for (const char* p : kWqPieces) out.push_back(std::string("piece.") + p);
    return out;
}

std::optional<WidgetFace> pieceFace(std::string_view name) {
    if (!name.starts_with("piece.")) return std::nullopt;
    // Skips the six characters of the prefix: "piece.cover" becomes "cover", while kind below
    // keeps the full name.
    std::string piece(name.substr(6));
    bool known = false;
    for (const char* p : kWqPieces) known = known || piece == p;
    if (!known) return std::nullopt;
    // tint stays empty, so renderFace gives pieces the plain background in the caller's scheme.
    WidgetFace f;
    f.kind = std::string(name);
    f.name = piece;
    f.sizes = {kAllSizes[0], kAllSizes[1], kAllSizes[2], kAllSizes[3], kAllSizes[4]};
    // The name is captured by value because the face outlives this call.
    f.build = [piece](const TarnEntry& entry, TarnSize) {
        // The pieces draw the sample whatever snapshot they were given.
        TarnEntry shown = entry;
        // Only an entry without a snapshot gets the sample, made for the entry's date; one that
        // has a snapshot keeps it.
        if (!shown.snapshot) shown.snapshot = sampleSnapshot(entry.date);
        return wqPiece(piece, shown);
    };
    return f;
}

// Targets are stored outermost first, so walking backwards meets the innermost one first. The
// returned pointer refers into face.taps and lasts only as long as that list is unchanged; null
// means nothing was hit.
const TapAction* tapAt(const RenderedFace& face, QPointF at) {
    for (auto it = face.taps.rbegin(); it != face.taps.rend(); ++it)
        if (it->rect.contains(at)) return &it->action;
    return nullptr;
}

RenderedFace renderFace(const WidgetFace& face, TarnSize size, const TarnEntry& entry, const TarnInk& ink, double dpr,
                        std::optional<double> clock) {
    const FaceSize fs = faceSize(size);
    RenderedFace out;
    WContext ctx;
    ctx.ink = ink;
    ctx.now = clock.value_or(entry.date);
    // The context writes straight into the result, so out has to stay in place until painting is
    // over.
    ctx.taps = &out.taps;
    ctx.texts = &out.texts;
    ctx.ticking = &out.ticking;
    WNodePtr body = face.build(entry, size);
    std::optional<TarnTint> tint = face.tint ? face.tint(entry, size) : std::nullopt;
    // Has to precede the background below, which copies the scheme; the body then paints with the
    // same dark ink.
    if (tint) ctx.ink.scheme = ColorScheme::Dark;
    TarnBackground background{tint, ctx.ink.scheme};
    auto root = custom(
        [body, background](QPainter& p, WContext& c, const QRectF& r) {
            // The clip is set before anything is drawn, so the background and the body are both
            // cut to the rounded corners.
            QPainterPath clip;
            clip.addRoundedRect(r, 22, 22);
            p.setClipPath(clip);
            paintBackground(p, background, r);
            body->paint(p, c, r);
        },
        fs.width, fs.height);
    // Painting is what fills the taps, texts and ticking flag; until this call they are empty.
    out.image = paintFace(root, QSize(fs.width, fs.height), ctx, dpr);
    return out;
}

} // namespace tarn::widgets
