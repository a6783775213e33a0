#pragma once
// A module's props and functions against a table of values of the wrong
// type: each value is refused as the host refuses it (a prop's with a log
// line, a function's call with ERR_ARGUMENT_TYPE or ERR_ARGUMENTS), and
// every prop and every function taking arguments has a row, so a new one
// cannot come without its type.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "host/module_definition.h"

namespace tarn::host::test {

struct WrongType {
    std::string view;   // empty for a function of the module itself
    std::string member; // a prop, or a function of the view or module
    Json value;         // a prop's value, or a function's argument list
};

inline void expectWrongTypesRefused(const ModuleDefinition& d, const std::vector<WrongType>& rows) {
    std::set<std::pair<std::string, std::string>> covered;
    for (const WrongType& row : rows) {
        SCOPED_TRACE(d.name() + (row.view.empty() ? "" : "." + row.view) + "." + row.member + " = " +
                     json::dumpJson(row.value));
        covered.insert({row.view, row.member});
        if (row.view.empty()) {
            const FunctionDefinition* f = d.function(row.member);
            ASSERT_NE(f, nullptr) << "no such function";
            EXPECT_FALSE(checkArgs(row.member, f->args, row.value));
            continue;
        }
        const ViewDefinition* view = d.view(row.view);
        ASSERT_NE(view, nullptr) << "no such view";
        if (const PropDefinition* prop = view->prop(row.member)) {
            EXPECT_NE(prop->type, ArgType::Any) << "a prop declares its type";
            EXPECT_FALSE(propAccepts(*prop, row.value));
            continue;
        }
        auto f = view->functions.find(row.member);
        ASSERT_NE(f, view->functions.end()) << "no such prop or function";
        EXPECT_FALSE(checkArgs(row.member, f->second.args, row.value));
    }
    for (const auto& [name, f] : d.functions())
        if (!f.args.empty()) EXPECT_TRUE(covered.count({"", name})) << d.name() << "." << name << " has no row";
    for (const ViewDefinition& view : d.views()) {
        for (const auto& [name, prop] : view.props)
            EXPECT_TRUE(covered.count({view.name, name})) << view.name << "." << name << " has no row";
        for (const auto& [name, f] : view.functions)
            if (!f.args.empty())
                EXPECT_TRUE(covered.count({view.name, name})) << view.name << "." << name << " has no row";
    }
}

} // namespace tarn::host::test
