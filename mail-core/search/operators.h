// The operators of the search language (`key:value`, the key in any case), in one
// list: the parser (filter.cpp) dispatches on it, and the interface's search box
// gets the same keys written into its generated names.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace mail_core::search {

enum class SearchOperator { from, to, cc, with, subject, has, in, is, since, before };

inline constexpr std::array<std::pair<SearchOperator, std::string_view>, 10> kSearchOperators{{
    {SearchOperator::from, "from"},
    {SearchOperator::to, "to"},
    {SearchOperator::cc, "cc"},
    {SearchOperator::with, "with"},
    {SearchOperator::subject, "subject"},
    {SearchOperator::has, "has"},
    {SearchOperator::in, "in"},
    {SearchOperator::is, "is"},
    {SearchOperator::since, "since"},
    {SearchOperator::before, "before"},
}};

// The operator of a lower-cased key, or none for a key that is no operator.
constexpr std::optional<SearchOperator> search_operator(std::string_view key) {
    for (const auto& [op, name] : kSearchOperators)
        if (name == key) return op;
    return std::nullopt;
}

}  // namespace mail_core::search
