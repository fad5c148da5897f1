#pragma once

// The TOML library, with one fault of version 3.7 closed. Include this instead of
// <toml.hpp>, in every file that parses, before any parse is called.
//
// When a dotted key or a table header passes through a key whose value is an empty
// array ("a = []" then "a.b = 1", "[a.b]" or "{a = [], a.b = 1}"), the library takes
// that array for an array of tables and reads its last element, which does not exist:
// it reads before the array's storage and crashes. Documents come from other computers
// (LAN peers, sync packages, update manifests), so such a text must be refused. Each
// key insertion below walks the keys that already exist on the path first, as the
// library is about to, and refuses an empty array there; every other case goes on to
// the library's own insertion, untouched.

#include <toml.hpp>
#include <tsl/ordered_map.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qb::toml_library {

using KeyIterator = std::vector<toml::key>::const_iterator;

// The same iterator under a type of its own, so that the checked insertion can hand
// over to the library's generic one instead of to itself.
struct CheckedKeyIterator : KeyIterator {
    CheckedKeyIterator() = default;
    explicit CheckedKeyIterator(KeyIterator it) : KeyIterator(it) {}
};

template <class Value>
toml::result<bool, std::string> insertNestedKey(typename Value::table_type& root, const Value& value,
                                                KeyIterator first, KeyIterator last,
                                                toml::detail::region keyRegion, bool isArrayOfTables) {
    typename Value::table_type* table = &root;
    for (auto it = first; it != last && std::next(it) != last; ++it) {
        if (table->count(*it) == 0)
            break;
        Value& existing = table->at(*it);
        if (existing.is_table()) {
            table = &existing.as_table();
            continue;
        }
        if (!existing.is_array())
            break;
        auto& array = existing.as_array();
        // Thrown as the library throws its own refusals of a key, so that every
        // caller (an inline table's too) sees the syntax error of the line.
        if (array.empty())
            throw toml::syntax_error(std::string("toml::insert_value: target (") +
                                         toml::detail::format_dotted_keys(first, std::next(it)) +
                                         ") is an empty array, neither a table nor an array of tables",
                                     toml::source_location(keyRegion));
        if (!array.back().is_table())
            break;
        table = &array.back().as_table();
    }
    return toml::detail::insert_nested_key<Value, CheckedKeyIterator>(root, value, CheckedKeyIterator(first),
                                                                      CheckedKeyIterator(last),
                                                                      std::move(keyRegion), isArrayOfTables);
}

} // namespace qb::toml_library

namespace toml::detail {

template <>
inline result<bool, std::string> insert_nested_key<toml::value, qb::toml_library::KeyIterator>(
    toml::value::table_type& root, const toml::value& v, qb::toml_library::KeyIterator iter,
    const qb::toml_library::KeyIterator last, region key_reg, const bool is_array_of_table) {
    return qb::toml_library::insertNestedKey<toml::value>(root, v, iter, last, std::move(key_reg),
                                                          is_array_of_table);
}

using OrderedValueWithComments = toml::basic_value<toml::preserve_comments, tsl::ordered_map, std::vector>;

template <>
inline result<bool, std::string> insert_nested_key<OrderedValueWithComments, qb::toml_library::KeyIterator>(
    OrderedValueWithComments::table_type& root, const OrderedValueWithComments& v,
    qb::toml_library::KeyIterator iter, const qb::toml_library::KeyIterator last, region key_reg,
    const bool is_array_of_table) {
    return qb::toml_library::insertNestedKey<OrderedValueWithComments>(root, v, iter, last,
                                                                       std::move(key_reg), is_array_of_table);
}

} // namespace toml::detail
