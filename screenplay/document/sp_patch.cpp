/*
 * Reconciles element lists by id. spMergeElements combines local edits with an incoming list,
 * using the base both started from to tell who changed what; spDiffElements turns an old and a new
 * list into an SPPatch, which toJson writes through the kPatch field table. Both look elements up
 * through indexes that borrow from their arguments, so the input lists must stay unchanged during
 * a call.
 */
#include "document/sp_patch.h"
#include "core/json_fields.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/json_record.h"

namespace tarn {

namespace {

// Later elements win for a duplicated id.
std::unordered_map<std::string_view, const SPElement*> indexById(const std::vector<SPElement>& list) {
    // Keys view the ids and values point at the elements inside the list, so the index must not
    // outlive it.
    std::unordered_map<std::string_view, const SPElement*> index;
    index.reserve(list.size());
    for (const SPElement& e : list) index[e.id] = &e;
    return index;
}

constexpr auto kPatch =
    json::record(json::required("upserts", &SPPatch::upserts), json::required("removedIds", &SPPatch::removedIds),
                 json::optional("order", &SPPatch::order), json::optional("typingTag", &SPPatch::typingTag));

} // namespace

json::JsonResult<Json> SPPatch::toJson() const { return kPatch.write(*this); }

std::vector<SPElement> spMergeElements(const std::vector<SPElement>& local, const std::vector<SPElement>& base,
                                       const std::vector<SPElement>& incoming) {
    // With no local changes the incoming list is taken as is, even when empty.
    if (local == base) return incoming;
    const auto baseById = indexById(base);
    const auto localById = indexById(local);
    std::unordered_set<std::string_view> incomingIds;
    for (const SPElement& e : incoming) incomingIds.insert(e.id);

    std::vector<SPElement> merged;
    merged.reserve(incoming.size() + local.size());
    for (const SPElement& e : incoming) {
        auto b = baseById.find(e.id);
        if (b != baseById.end() && *b->second == e) {
            // Incoming left this element alone, so the local copy wins. If local no longer has it,
            // nothing is added and the deletion stands.
            if (auto l = localById.find(e.id); l != localById.end()) merged.push_back(*l->second);
        } else {
            merged.push_back(e);
        }
    }

    // Points into local, which doesn't change; an iterator into merged would be invalidated by the
    // insertions.
    const std::string* previous = nullptr;
    for (const SPElement& l : local) {
        // An id that base has but incoming lacks was removed there, so it isn't brought back even
        // if edited locally.
        if (!baseById.count(l.id) && !incomingIds.count(l.id)) {
            // Stays at the front when there is no predecessor or it is no longer in merged.
            auto at = merged.begin();
            if (previous) {
                auto found =
                    std::find_if(merged.begin(), merged.end(), [&](const SPElement& m) { return m.id == *previous; });
                if (found != merged.end()) at = found + 1;
            }
            merged.insert(at, l);
        }
        // Moves on for inserted elements too, so consecutive inserts keep their order: a, x, y
        // places y after x.
        previous = &l.id;
    }
    return merged.empty() ? incoming : merged;
}

SPPatch spDiffElements(const std::vector<SPElement>& oldElements, const std::vector<SPElement>& newElements) {
    SPPatch patch;
    const auto oldById = indexById(oldElements);
    std::unordered_set<std::string_view> newIds;
    for (const SPElement& e : newElements) newIds.insert(e.id);

    for (const SPElement& e : newElements) {
        auto o = oldById.find(e.id);
        if (o == oldById.end() || !(*o->second == e)) patch.upserts.push_back(e);
    }
    for (const SPElement& e : oldElements)
        if (!newIds.count(e.id)) patch.removedIds.push_back(e.id);

    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter new list.
    const bool sameOrder = oldElements.size() == newElements.size() &&
                           std::equal(oldElements.begin(), oldElements.end(), newElements.begin(),
                                      [](const SPElement& a, const SPElement& b) { return a.id == b.id; });
    if (sameOrder) {
        // Typing means one changed element whose type, page break, align and dual all stayed the
        // same, as when just its text differs.
        if (patch.upserts.size() == 1 && !oldElements.empty()) {
            const SPElement& u = patch.upserts.front();
            auto o = oldById.find(u.id);
            if (o != oldById.end() && o->second->type == u.type && o->second->pageBreak == u.pageBreak &&
                o->second->align == u.align && o->second->dual == u.dual)
                patch.typingTag = u.id;
        }
    } else {
        std::vector<std::string> order;
        order.reserve(newElements.size());
        for (const SPElement& e : newElements) order.push_back(e.id);
        patch.order = std::move(order);
    }
    return patch;
}

} // namespace tarn
