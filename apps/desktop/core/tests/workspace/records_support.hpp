/*
 * Wraps the codec's three read paths (YAML text, JSON text and a parsed nlohmann JSON value) so a
 * test can either compare an error text or get the decoded value, with a gtest failure that shows
 * the input and the error. expect_round_trip writes a value in every form the codec offers and
 * reads each one back, and Case pairs an input with its expected result for table-driven loops.
 */
#pragma once
// Helpers for the record tests: read a text and give the error text, or "ok".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "codec/codec.hpp"

namespace orvanel::workspace::testing {

// Turns the result into one comparable string, "ok" on success and otherwise the codec's error
// text, so a table of Cases can hold both outcomes.
template <class T>
std::string yaml_error(std::string_view text) {
  auto r = codec::from_yaml<T>(text);
  return r ? std::string("ok") : r.error().text();
}

template <class T>
std::string json_error(std::string_view text) {
  auto r = codec::from_json<T>(text);
  return r ? std::string("ok") : r.error().text();
}

// The text is parsed by nlohmann first, so malformed JSON throws here instead of giving an error
// text; only codec errors reach the return.
template <class T>
std::string value_error(std::string_view json_text) {
  auto r = codec::from_json_value<T>(nlohmann::json::parse(json_text));
  return r ? std::string("ok") : r.error().text();
}

// On failure the expectation fails but the test goes on with a default-built T, so later checks
// compare against that default instead of reading a failed result.
template <class T>
T yaml_ok(std::string_view text) {
  auto r = codec::from_yaml<T>(text);
  EXPECT_TRUE(r.has_value()) << text << "\n -> " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

template <class T>
T json_ok(std::string_view text) {
  auto r = codec::from_json<T>(text);
  EXPECT_TRUE(r.has_value()) << text << "\n -> " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

template <class T>
T value_ok(std::string_view text) {
  auto r = codec::from_json_value<T>(nlohmann::json::parse(text));
  EXPECT_TRUE(r.has_value()) << text << "\n -> " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

// Read, write, read again gives the same record, in every written form.
template <class T>
void expect_round_trip(const T& value) {
  // Each ASSERT stops the round trip at the first form that fails to read, before the failed
  // result is dereferenced.
  std::string yaml = codec::to_yaml(value);
  auto from_yaml = codec::from_yaml<T>(yaml);
  ASSERT_TRUE(from_yaml.has_value()) << yaml << "\n -> " << from_yaml.error().text();
  EXPECT_TRUE(*from_yaml == value) << yaml;
  std::string json = codec::to_json(value);
  auto from_json = codec::from_json<T>(json);
  ASSERT_TRUE(from_json.has_value()) << json << "\n -> " << from_json.error().text();
  EXPECT_TRUE(*from_json == value) << json;
  // The pretty JSON is only read back, never compared as text, so its layout can differ from the
  // compact form.
  auto pretty = codec::from_json<T>(codec::to_json_pretty(value));
  ASSERT_TRUE(pretty.has_value());
  EXPECT_TRUE(*pretty == value);
  // This path uses no text at all: the value goes to an nlohmann value and straight back.
  auto from_value = codec::from_json_value<T>(codec::to_json_value(value));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
  EXPECT_TRUE(*from_value == value);
}

struct Case {
  std::string input;
  std::string expected;  // error text, or "ok"
};

}  // namespace orvanel::workspace::testing
