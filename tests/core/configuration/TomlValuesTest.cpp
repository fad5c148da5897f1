/*
 * Tests how loosely typed TOML values are read as numbers, strings and booleans, and how tables
 * are collected, created on demand and copied. Tables are handled through pointers: a change to
 * what ensureTable returns shows up in its root, while a clone must not follow changes to its
 * source. The other tests cover key order and comments in TomlTable, and the expansion of a
 * leading tilde, where the home folder is passed in so that the result does not depend on the
 * machine.
 */
#include "core/configuration/TomlValues.h"
#include "core/configuration/UserHome.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qb;

namespace {

// Keeps the given order. An empty list gives an empty array, which is not the same as a missing
// value.
TomlValue arrayOf(std::initializer_list<TomlValue> values) {
    TomlArrayPtr array = TomlArray::create();
    for (const TomlValue& v : values)
        array->append(v);
    return TomlValue(array);
}

TomlValue tableWith(const QString& key, const TomlValue& value) {
    TomlTablePtr table = TomlTable::create();
    table->set(key, value);
    return TomlValue(table);
}

} // namespace

// A string may have blanks around it and a sign, but must be a whole decimal number. For floats
// the two differ: tryToInt cuts towards zero, so -12.7 gives -12, while tryToLong takes whole
// numbers only. Booleans count as 1 and 0 for tryToInt alone.
TEST(TomlValues, TryToIntAndTryToLong) {
    struct Case {
        const char* name;
        TomlValue value;
        // No value here means that the call returns false and sets its output to 0.
        std::optional<int> asInt;
        std::optional<qint64> asLong;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"int", TomlValue(42), 42, 42},
        {"string with blanks", TomlValue(" 42 "), 42, 42},
        {"signed string", TomlValue("-7"), -7, -7},
        {"plus string", TomlValue("+7"), 7, 7},
        {"decimal string", TomlValue("7.5"), std::nullopt, std::nullopt},
        {"hex string", TomlValue("0x10"), std::nullopt, std::nullopt},
        {"empty string", TomlValue(""), std::nullopt, std::nullopt},
        {"float 12.7", TomlValue(12.7), 12, std::nullopt},
        {"float -12.7", TomlValue(-12.7), -12, std::nullopt},
        {"whole float", TomlValue(12.0), 12, 12},
        {"true", TomlValue(true), 1, std::nullopt},
        {"false", TomlValue(false), 0, std::nullopt},
        {"beyond int", TomlValue(qint64(1) << 40), std::nullopt, qint64(1) << 40},
        {"beyond int string", TomlValue("3000000000"), std::nullopt, 3000000000LL},
        {"float beyond int", TomlValue(3e9), std::nullopt, 3000000000LL},
        {"float beyond long", TomlValue(1e19), std::nullopt, std::nullopt},
        {"nan", TomlValue(nan), std::nullopt, std::nullopt},
        {"infinity", TomlValue(INFINITY), std::nullopt, std::nullopt},
        {"missing", TomlValue(), std::nullopt, std::nullopt},
        {"array", arrayOf({TomlValue(1)}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a refused conversion is seen to write 0 and not just to leave the
        // variable alone.
        int i = -1;
        EXPECT_EQ(TomlValues::tryToInt(c.value, i), c.asInt.has_value()) << c.name;
        EXPECT_EQ(i, c.asInt.value_or(0)) << c.name;
        qint64 l = -1;
        EXPECT_EQ(TomlValues::tryToLong(c.value, l), c.asLong.has_value()) << c.name;
        EXPECT_EQ(l, c.asLong.value_or(0)) << c.name;
    }
}

// stringOf writes booleans with a capital and keeps blanks in strings; missing values and arrays
// give the fallback. boolOf takes real booleans only, so 0 and "true" both give the fallback,
// whereas truthyOf judges the content.
TEST(TomlValues, StringBoolTruthyAndDoubleReads) {
    EXPECT_EQ(TomlValues::stringOf(TomlValue(true), "f"), "True");
    EXPECT_EQ(TomlValues::stringOf(TomlValue(false), "f"), "False");
    EXPECT_EQ(TomlValues::stringOf(TomlValue(5), "f"), "5");
    EXPECT_EQ(TomlValues::stringOf(TomlValue(2.5), "f"), "2.5");
    EXPECT_EQ(TomlValues::stringOf(TomlValue(" a "), "f"), " a ");
    EXPECT_EQ(TomlValues::stringOf(TomlValue(), "f"), "f");
    EXPECT_EQ(TomlValues::stringOf(arrayOf({}), "f"), "f");

    EXPECT_TRUE(TomlValues::boolOf(TomlValue(true), false));
    EXPECT_TRUE(TomlValues::boolOf(TomlValue(0), true));
    EXPECT_FALSE(TomlValues::boolOf(TomlValue("true"), false));

    struct Truthy {
        const char* name;
        TomlValue value;
        bool fallback;
        bool expected;
    };
    // Apart from the two missing rows, the fallback is the opposite of the expected result, so
    // returning it by mistake fails. Strings and arrays count by being non-empty: "no" and an
    // array holding 0 are both true.
    const Truthy truthy[] = {
        {"missing", TomlValue(), true, true},
        {"missing off", TomlValue(), false, false},
        {"int 1", TomlValue(1), false, true},
        {"int 0", TomlValue(0), true, false},
        {"float 0", TomlValue(0.0), true, false},
        {"float", TomlValue(0.5), false, true},
        {"empty string", TomlValue(""), true, false},
        {"string", TomlValue("no"), false, true},
        {"empty array", arrayOf({}), true, false},
        {"array", arrayOf({TomlValue(0)}), false, true},
        {"empty table", TomlValue(TomlTable::create()), true, false},
        {"table", tableWith("a", TomlValue(1)), false, true},
        {"date", TomlValue::dateTime("1979-05-27"), false, true},
    };
    for (const Truthy& c : truthy)
        EXPECT_EQ(TomlValues::truthyOf(c.value, c.fallback), c.expected) << c.name;

    EXPECT_EQ(TomlValues::doubleOf(TomlValue(5), 1.0), 5.0);
    EXPECT_EQ(TomlValues::doubleOf(TomlValue(2.5), 1.0), 2.5);
    // Unlike tryToInt, doubleOf does not read numbers out of strings.
    EXPECT_EQ(TomlValues::doubleOf(TomlValue("2.5"), 1.0), 1.0);
}

TEST(TomlValues, TablesOfTableListOfAndEnsureTable) {
    const TomlValue mixed = arrayOf({tableWith("a", 1), TomlValue("s"), tableWith("b", 2)});
    ASSERT_EQ(TomlValues::tablesOf(mixed).size(), 2);
    // The string between the tables is skipped, so index 1 is the table that stands third in the
    // array.
    EXPECT_TRUE(TomlValues::tablesOf(mixed)[1]->contains("b"));
    EXPECT_TRUE(TomlValues::tablesOf(TomlValue("x")).isEmpty());

    const TomlArrayPtr empty = TomlValues::tableListOf({});
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(TomlValues::tablesOf(TomlValue(empty)).isEmpty());

    TomlTablePtr root = TomlTable::create();
    root->set("first", 1);
    // A plain number sits where the table is wanted. ensureTable must replace it in place, so that
    // "section" stays between "first" and "last".
    root->set("section", 5);
    root->set("last", 2);
    TomlTablePtr section = TomlValues::ensureTable(root, "section");
    section->set("k", "v");
    EXPECT_EQ(root->keys(), (QStringList{"first", "section", "last"}));
    // A second call must return the table already there; a fresh one would lose "k".
    EXPECT_EQ(TomlValues::ensureTable(root, "section"), section);
    EXPECT_EQ(root->value("section").table()->value("k").string(), "v");
}

TEST(TomlValues, CloneIsDeepAndKeepsOrder) {
    TomlTablePtr inner = TomlTable::create();
    // "z" goes in before "a" so that a copy with sorted keys would fail.
    inner->set("z", 1);
    inner->set("a", 2);
    TomlTablePtr original = TomlTable::create();
    original->set("inner", TomlValue(inner));
    original->set("list", arrayOf({tableWith("x", 1)}));

    const TomlTablePtr copy = TomlValues::cloneTable(original);
    // Both the nested table and the table inside the array are changed after the copy. A shallow
    // copy would show 99 in either place.
    inner->set("z", 99);
    TomlValues::tablesOf(original->value("list"))[0]->set("x", 99);
    EXPECT_EQ(copy->value("inner").table()->keys(), (QStringList{"z", "a"}));
    EXPECT_EQ(copy->value("inner").table()->value("z").integer(), 1);
    EXPECT_EQ(TomlValues::tablesOf(copy->value("list"))[0]->value("x").integer(), 1);
}

TEST(TomlTable, SetReplacesInPlaceKeepingCommentsAndRemoveReindexes) {
    TomlTablePtr table = TomlTable::create();
    TomlValue commented(1);
    commented.setComments({" why"});
    table->set("a", commented);
    table->set("b", 2);
    table->set("c", 3);
    // The new value has no comments of its own, so the entry keeps the old ones as well as its
    // place.
    table->set("a", 10);
    EXPECT_EQ(table->keys(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(table->value("a").comments(), QStringList{" why"});
    EXPECT_TRUE(table->remove("a"));
    // Removing "a" moves "c" from position 2 to 1. Setting it again must find the new position and
    // not add a second "c".
    table->set("c", 30);
    EXPECT_EQ(table->keys(), (QStringList{"b", "c"}));
    EXPECT_EQ(table->value("c").integer(), 30);
    EXPECT_TRUE(table->value("a").isMissing());
}

// The tilde counts only alone or before a slash or backslash, so "~bob" stays as it is. In the
// results "~/" loses its trailing slash and "~\docs" gets a forward one.
TEST(UserHome, ExpandsOnlyALeadingTildeOfTheUser) {
    const QString home = QStringLiteral("/home/u");
    const std::pair<QString, QString> cases[] = {
        {"~", "/home/u"},
        {"~/", "/home/u"},
        {"~/docs/a", "/home/u/docs/a"},
        {"~\\docs", "/home/u/docs"},
        {"~bob/docs", "~bob/docs"},
        {"", ""},
        {"/abs/~", "/abs/~"},
        {"docs/~", "docs/~"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(UserHome::expand(path, home), expected) << path.toStdString();
}
