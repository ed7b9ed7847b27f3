// The dispatcher's contract on a table of its own: exact matching, argument
// reading by key, the exact texts, state lookup by type, answers.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "workspace/variable.hpp"

namespace orvanel::commands {
namespace {

using Json = nlohmann::json;

// Shared state that send_message finds by type under the key "probe". runs counts the calls that
// got past every argument to the state step, so the failure tests expect it to stay 0.
struct Probe {
  int runs = 0;
};
// No test passes this type to manage, so every state<Absent> lookup fails with the "state not
// managed" text.
struct Absent {};

// Each TRY returns the error at once, so the order is id, then message, then the state. A missing
// id is reported before message is looked at, and runs only grows when both arguments read. With
// id "a" and message "b" the answer is the JSON string "a:b".
Answer send_message(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  auto message = TRY(c.arg<std::string>("message"));
  TRY(c.state<Probe>("probe"))->runs++;
  return answer_json(id + ":" + message);
}
// optional_arg gives an empty optional both for a missing key and for a null value, so
// value_or(true) answers true in both cases. A value of the wrong type, such as "yes", still fails
// as an argument error.
Answer with_optional(Call& c) {
  auto flag = TRY(c.optional_arg<bool>("flag"));
  return answer_json(flag.value_or(true));
}
// The argument is read before the state. An empty payload therefore gets the missing-key text for
// a, and only {"a":...} reaches the state error for "gone".
Answer needs_absent(Call& c) {
  auto a = TRY(c.arg<std::string>("a"));
  TRY(c.state<Absent>("gone"));
  return answer_json(a);
}
// unit is written as the JSON text null.
Answer nothing(Call&) { return answer_json(unit); }
// The error string becomes a rejected answer, serialised as the JSON string "it broke".
Answer fails(Call&) { return std::unexpected(std::string("it broke")); }
// Environment is read through its own reader. A bad member inside it, such as a numeric name,
// fails as an argument error that names the key environment.
Answer record(Call& c) {
  auto env = TRY(c.arg<workspace::Environment>("environment"));
  return answer_json(env);
}

// The entries are kept in ascending name order, the rule the CommandTable test checks for the real
// table. Two entries are Async: the call helper waits on a future either way, so both modes are
// checked through the same path.
const Command kTable[] = {
    {"fail_now", Mode::Sync, returning<fails>},
    {"needs_absent", Mode::Sync, returning<needs_absent>},
    {"nothing", Mode::Async, returning<nothing>},
    {"ping", Mode::Sync, returning<nothing>},
    {"record", Mode::Sync, returning<record>},
    {"send_message", Mode::Sync, returning<send_message>},
    {"with_optional", Mode::Async, returning<with_optional>},
};

// When handled is false, no table entry matched and the responder was never called, so ok and json
// keep their defaults.
struct Reply {
  bool handled = false;
  bool ok = false;
  std::string json;
};

class DispatchTest : public ::testing::Test {
 protected:
  // probe_ and shell_ are both built before this body runs. Registering the probe here means every
  // test's send_message call can find it.
  DispatchTest() { shell_.states->manage(probe_); }

  // Builds an Invocation whose Responder fulfils a promise, then asks invoke_handler to dispatch
  // it against kTable. An unmatched name returns at once without waiting. The 10-second wait turns
  // a handler that never answers into a reported failure instead of a hung test.
  Reply call(const std::string& name, Payload args) {
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    Invocation inv{name, std::move(args), Responder([&](bool ok, std::string json) {
                     promise.set_value({ok, std::move(json)});
                   })};
    Reply r;
    r.handled = invoke_handler(shell_, inv, kTable);
    if (!r.handled) return r;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return r;
    }
    std::tie(r.ok, r.json) = future.get();
    return r;
  }
  // Parses the text as JSON and sends it with no bytes part.
  Reply call(const std::string& name, const std::string& json_args) {
    return call(name, Payload{Json::parse(json_args), std::nullopt});
  }

  // Held through a shared_ptr so the shell can hold it while the test still reads runs afterwards.
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  Shell shell_;
};

TEST_F(DispatchTest, NamesMatchExactlyOrNotAtAll) {
  // Each name differs from a table entry by case, by a space, by being a prefix, by an extra
  // character, or by being longer than any table name; none may be dispatched.
  for (const char* name : {"Ping", "ping ", " ping", "", "pin", "pingg", "send_message_but_much_longer_than_allowed"}) {
    auto r = call(name, "{}");
    EXPECT_FALSE(r.handled) << name;
  }
  EXPECT_TRUE(call("ping", "{}").handled);
  // The not-found text keeps the name exactly as given, case included.
  EXPECT_EQ(not_found_text("Ping"), "Command Ping not found");
}

// An array payload and a null payload are both read like an object missing every key, so the first
// key the handler reads, id, is the one reported.
TEST_F(DispatchTest, ArgumentFailuresHaveTheExactTexts) {
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {R"({"id":"a"})", "invalid args `message` for command `send_message`: command send_message missing required key message"},
      {R"([1,2])", "invalid args `id` for command `send_message`: command send_message missing required key id"},
      {R"(null)", "invalid args `id` for command `send_message`: command send_message missing required key id"},
  };
  for (const auto& c : cases) {
    auto r = call("send_message", c.args);
    ASSERT_TRUE(r.handled);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(Json::parse(r.json), c.text) << c.args;
  }
  // Every case failed before the state step, so the probe was never touched.
  EXPECT_EQ(probe_->runs, 0);
}

TEST_F(DispatchTest, WrongTypeAndNullNameTheKeyAndStopBeforeLaterArguments) {
  for (const char* args : {R"({"id":7,"message":"m"})", R"({"id":null})", R"({"id":{"x":1}})"}) {
    auto r = call("send_message", args);
    ASSERT_FALSE(r.ok) << args;
    auto text = Json::parse(r.json).get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `id` for command `send_message`: ")) << text;
    // The prefix "invalid args `id` for command `" is 31 characters, so send_message starts at 31
    // and its "message" at 36. If the detail named the key message, or repeated send_message, find
    // or rfind would land elsewhere and the two positions would differ.
    EXPECT_EQ(text.find("message"), text.rfind("send_message") + 5) << "no later key examined: " << text;
  }
  EXPECT_EQ(probe_->runs, 0);
}

TEST_F(DispatchTest, BytesPayloadFailsEveryArgument) {
  // A bytes payload carries a null JSON value next to two raw bytes. The first argument read, id,
  // already fails with the bytes-payload text.
  auto r = call("send_message", Payload{Json(), std::string("\x01\x02", 2)});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json), "invalid args `id` for command `send_message`: command send_message expected a value "
                                 "for key id but the IPC call used a bytes payload");
}

// Members the handler does not read, such as "other", are ignored. The probe is found by type, and
// runs reaches exactly 1.
TEST_F(DispatchTest, ExtraMembersAreIgnoredAndStateIsFoundByType) {
  auto r = call("send_message", R"({"id":"a","message":"b","other":[1]})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"("a:b")");
  EXPECT_EQ(probe_->runs, 1);
}

TEST_F(DispatchTest, MissingStateIsNamedByKeyAfterTheArgumentsBeforeIt) {
  auto bad = call("needs_absent", R"({})");
  EXPECT_EQ(Json::parse(bad.json),
            "invalid args `a` for command `needs_absent`: command needs_absent missing required key a");
  auto r = call("needs_absent", R"({"a":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json), "state not managed for field `gone` on command `needs_absent`. You must call "
                                 "`.manage()` before using this command");
}

// The answer's json is the raw JSON text, so the boolean answers compare as the bare words true
// and false.
TEST_F(DispatchTest, OptionalNullIsAbsentAndUnitIsNull) {
  EXPECT_EQ(call("with_optional", R"({"flag":null})").json, "true");
  EXPECT_EQ(call("with_optional", R"({})").json, "true");
  EXPECT_EQ(call("with_optional", R"({"flag":false})").json, "false");
  auto wrong = call("with_optional", R"({"flag":"yes"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(Json::parse(wrong.json).get<std::string>().starts_with("invalid args `flag` for command `with_optional`: "));
  auto unit_answer = call("nothing", R"({})");
  EXPECT_TRUE(unit_answer.ok);
  EXPECT_EQ(unit_answer.json, "null");
}

TEST_F(DispatchTest, FailuresRejectWithTheirTextAsAJsonString) {
  auto r = call("fail_now", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("it broke")");
}

TEST_F(DispatchTest, RecordArgumentsUseTheRecordReader) {
  auto ok = call("record", R"({"environment":{"id":"e1","name":"Dev","variables":[]}})");
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(Json::parse(ok.json)["name"], "Dev");
  auto bad = call("record", R"({"environment":{"name":5}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(Json::parse(bad.json).get<std::string>().starts_with("invalid args `environment` for command `record`: "));
}

// Checks the program's real table from command_table(). Every name is 4 to 28 characters long, and
// strictly increasing order also rules out duplicates. find_command must return the address of
// that very entry, not merely an equal one.
TEST(CommandTable, NamesAreUniqueSortedAndInRange) {
  auto table = command_table();
  ASSERT_FALSE(table.empty());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_GE(table[i].name.size(), 4u);
    EXPECT_LE(table[i].name.size(), 28u);
    if (i) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    EXPECT_EQ(find_command(table, table[i].name), &table[i]);
  }
}

}  // namespace
}  // namespace orvanel::commands
