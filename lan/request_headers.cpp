/*
 * Builds the header list of a chunk upload from the caller's headers and renders it as text for
 * curl. uploadHeaders validates, drops the names in kOurs, merges repeats and appends type and
 * length; one bad header refuses the whole list. headerLines checks nothing itself, so a caller's
 * raw list has to pass uploadHeaders first.
 */
#include "lan/request_headers.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarn::lan {

namespace {

// Fixed ASCII ranges do not depend on the locale, and bytes of a UTF-8 sequence, such as 0xC3, are
// refused.
bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Sizes are compared first because std::equal gets no end for b and would read past a shorter one.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

constexpr std::array<std::string_view, 5> kOurs{"Content-Length", "Transfer-Encoding", "Host", "Connection", "Expect"};

} // namespace

LanResult<HeaderList> uploadHeaders(const HeaderList& caller, std::int64_t length) {
    auto bad = [] { return unexpected(invalidArgument(msg::kBadHeader)); };
    if (caller.size() > kMaxCallerHeaders) return bad();
    std::size_t bytes = 0;
    HeaderList out;
    for (const auto& header : caller) {
        const std::string& name = header.first;
        const std::string& value = header.second;
        bytes += name.size() + value.size();
        // The sum also counts headers that are dropped or replaced further down.
        if (bytes > kMaxCallerHeaderBytes) return bad();
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return bad();
        // The explicit length 3 keeps NUL in the set; without it the view would end after CR and
        // LF.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return bad();
        if (std::any_of(kOurs.begin(), kOurs.end(), [&](std::string_view o) { return equalsNoCase(o, name); }))
            continue;
        // A repeat keeps the first one's place and spelling but takes the later value.
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
        if (same != out.end())
            same->second = value;
        else
            out.emplace_back(name, value);
    }
    if (std::none_of(out.begin(), out.end(), [](const auto& h) { return equalsNoCase(h.first, "Content-Type"); }))
        out.emplace_back("Content-Type", "application/octet-stream");
    out.emplace_back("Content-Length", std::to_string(length));
    return out;
}

std::vector<std::string> headerLines(const HeaderList& headers) {
    std::vector<std::string> lines;
    lines.reserve(headers.size());
    // An empty value needs "Name;" for curl to send the header at all.
    for (const auto& [name, value] : headers) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    return lines;
}

} // namespace tarn::lan
