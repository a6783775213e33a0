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

private:
    enum class State { start, inside, done, failed };
    const char* p_;
    const char* end_;
    State state_ = State::start;
};

json::JsonResult<std::vector<SPElement>> spDecodeElements(std::string_view jsonText, std::size_t expectedCount = 0);
json::JsonResult<SPLayoutInfo> spDecodeLayout(std::string_view jsonText);

json::JsonResult<std::string> spEncodeElements(const std::vector<SPElement>& elements);
json::JsonResult<std::string> spEncodePatch(const SPPatch& patch);

} // namespace tarn
