#pragma once
// The screenplay's JSON texts: what the JavaScript layer hands over and gets back.
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"
#include "document/sp_element.h"
#include "document/sp_pagination.h"
#include "document/sp_patch.h"

namespace tarn {

// JavaScript strings may hold lone UTF-16 surrogates; JSON.stringify writes
// them as "\udXXX" escapes, which a strict parser rejects along with the
// whole document. Such escapes, and ill-formed UTF-8, become U+FFFD.
std::string spRepairJsonText(std::string_view jsonText);

// A list of elements, each decoded leniently; entries that are not objects
// are dropped. Only text that is not a JSON array fails.
// `expectedCount`: how many elements the caller expects (room is made for them).
// Reads a list in the form the JavaScript layer writes, one element at a
// time, with no tree of the document: objects of the element's keys, each
// value of its own type. At anything else (another
// key, a null, a fraction, a key repeated, ill-formed UTF-8) it stops, and
// spDecodeElements reads the text instead; what it reads equals what that gives.
class SPElementsReader {
public:
    explicit SPElementsReader(std::string_view text);
    // 1: the next element is in `into` (every field set anew); 0: the list
    // ended well; -1: not this form, read the text with spDecodeElements.
    int next(SPElement& into);
    // Moves to where the next element starts, with next's results; next or
    // skipElement then takes that element.
    int seekElement();
    // Steps over the next element when its text is `bytes` exactly, bytes
    // that this reader once read as one element: they read as they did then.
    bool skipElement(std::string_view bytes);
    // Where the reader stands, in bytes from the text's start.
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    enum class State { start, inside, atElement, done, failed };
    const char* begin_;
    const char* p_;
    const char* end_;
    State state_ = State::start;
};

json::JsonResult<std::vector<SPElement>> spDecodeElements(std::string_view jsonText, std::size_t expectedCount = 0);
json::JsonResult<SPLayoutInfo> spDecodeLayout(std::string_view jsonText);

json::JsonResult<std::string> spEncodeElements(const std::vector<SPElement>& elements);
json::JsonResult<std::string> spEncodePatch(const SPPatch& patch);

} // namespace tarn
