/*
 * Drives the binding registry with JSON text, as a page would, and checks the answers and the
 * generated TypeScript. The fixture fills a new registry for each test with member functions and
 * lambdas; Call parses the argument text, hands it to Invoke and returns a status and a body.
 * Inner and Outer describe their own fields, and both the JSON conversion and the interface text
 * are expected to follow that description. Methods and events must be registered before the
 * declarations are asked for.
 */
#include "platform/bindings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/bus/bus.h"
#include "common/util/result.h"

namespace volara::platform {
namespace {

struct Inner {
  static constexpr bool kIsRecord = true;
  int32_t Score = 0;
  // Self is deduced as const or non-const, so one field list can serve both reading a record and
  // filling it. The visitor gets the C++ name, the JSON key and the member: a Score of 1040
  // travels as {"score":1040}.
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Score", "score", s.Score);
  }
};

struct Outer {
  static constexpr bool kIsRecord = true;
  std::string Name;
  bool Enabled = false;
  uint32_t Port = 0;
  std::vector<Inner> Shots;
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    // The order of these calls matters to the TypeScript test, which looks for name, enabled, port
    // and shots as one unbroken piece of text.
    v("Name", "name", s.Name);
    v("Enabled", "enabled", s.Enabled);
    v("Port", "port", s.Port);
    v("Shots", "shots", s.Shots);
  }
};

struct Api {
  std::string last;
  Outer Echo(const Outer& o) { return o; }
  void Remember(std::string s) { last = std::move(s); }
  util::Result<int> Half(int n) const {
    // Comparing with zero also catches negative odd numbers, since -7 % 2 is -1 in C++.
    if (n % 2 != 0) return util::Fail(util::ErrorKind::kInvalidArgument, "odd");
    return n / 2;
  }
};

class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.Bind("main.Api.Echo", &Api::Echo, &api_);
    b_.Bind("main.Api.Remember", &Api::Remember, &api_);
    // The pointer to const covers binding a const method to an object that may not be changed.
    b_.Bind("main.Api.Half", &Api::Half, static_cast<const Api*>(&api_));
    // A lambda that takes its argument by value is the form under test.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    b_.Bind("main.Lambda.Sum", [](std::vector<int64_t> v) {
      int64_t s = 0;
      for (auto x : v) s += x;
      return s;
    });
    // The narrow type puts the range check within easy reach: 255 fits and 256 does not, whether
    // written as an integer or as a double.
    b_.Bind("main.Lambda.Byte", [](uint8_t v) { return static_cast<int>(v); });
    b_.Bind("main.Lambda.Flag", [](bool f, const std::string& s) { return f ? s : std::string("no"); });
    // An optional keeps null apart from empty text: null comes back as null, where a plain string
    // parameter would become "".
    b_.Bind("main.Lambda.Maybe", [](std::optional<std::string> s) { return s; });
    // A Status carries no value, so success is expected as a null result and failure as an error
    // text, both with status 200.
    b_.Bind("main.Lambda.Check", [](int n) -> util::Status {
      if (n < 0) return util::Fail(util::ErrorKind::kInvalidArgument, "negative");
      return {};
    });
    b_.Bind("main.Lambda.Third", [](int n) -> util::Result<int> {
      if (n % 3 != 0) return util::Fail(util::ErrorKind::kInvalidArgument, "not a multiple of 3");
      return n / 3;
    });
    // The return type must be written out, because a lambda that only throws would be deduced as
    // void. The table expects "boom" to be replaced by a general message.
    b_.Bind("main.Lambda.Throws", []() -> int { throw std::runtime_error("boom"); });
  }

  // Json::parse throws on malformed text, so args must be valid JSON even in the failing cases;
  // {"a":1} parses and so reaches Invoke's own check for an array.
  CallOutcome Call(const std::string& name, std::string_view args) {
    return b_.Invoke(name, Json::parse(args));
  }

  // Declared before b_, which holds its address through the bound methods, so it is destroyed
  // after the registry.
  Api api_;
  Bindings b_;
};

// Separates who failed: arguments that do not convert give 400, an unknown name 404 and an
// exception 500, while a failure the method itself returns stays at 200 with an error in the body.
TEST_F(BindingsTest, ConvertsArgumentsAndResults) {
  struct Case {
    const char* name;
    const char* args;
    int status;
    const char* body;
  };
  // The rows share one fixture and run in order. Near -2^63 the next lower double is 2048 away,
  // which is why the underflow row uses -9223372036854777856.0: a closer number would round back
  // to the limit and pass.
  const Case cases[] = {
      {"main.Api.Echo", R"([{"name":"a","enabled":true,"port":9883,"shots":[{"score":1040}]}])", 200,
       R"({"result":{"name":"a","enabled":true,"port":9883,"shots":[{"score":1040}]}})"},
      // Records read forgivingly inside (a wrong field type leaves it empty), but must be objects.
      {"main.Api.Echo", R"([{"name":5,"port":1}])", 200,
       R"({"result":{"name":"","enabled":false,"port":1,"shots":[]}})"},
      {"main.Api.Echo", R"([[1]])", 400, R"({"error":"argument 1: expected an object"})"},
      // A missing or null argument is the empty value, as the page sends null for undefined.
      {"main.Api.Echo", R"([])", 200, R"({"result":{"name":"","enabled":false,"port":0,"shots":[]}})"},
      {"main.Api.Remember", R"(["x"])", 200, R"({"result":null})"},
      {"main.Api.Remember", R"(["x","y"])", 400, R"({"error":"expected 1 argument(s), got 2"})"},
      {"main.Api.Half", R"([8])", 200, R"({"result":4})"},
      {"main.Api.Half", R"([7])", 200, R"({"error":"odd"})"},
      {"main.Lambda.Sum", R"([[1,2,3.0]])", 200, R"({"result":6})"},
      {"main.Lambda.Sum", R"([[1,2.5]])", 400, R"({"error":"argument 1: expected a whole number"})"},
      {"main.Lambda.Sum", R"([[1,"2"]])", 400, R"({"error":"argument 1: expected a number"})"},
      // Whole numbers written as doubles, at the edges of 64 bits: 2^63 no longer fits.
      {"main.Lambda.Sum", R"([[-9223372036854775808.0]])", 200, R"({"result":-9223372036854775808})"},
      {"main.Lambda.Sum", R"([[9223372036854775808.0]])", 400,
       R"({"error":"argument 1: number out of range"})"},
      {"main.Lambda.Sum", R"([[-9223372036854777856.0]])", 400,
       R"({"error":"argument 1: number out of range"})"},
      {"main.Lambda.Byte", R"([255.0])", 200, R"({"result":255})"},
      {"main.Lambda.Byte", R"([256.0])", 400, R"({"error":"argument 1: number out of range"})"},
      {"main.Lambda.Byte", R"([255])", 200, R"({"result":255})"},
      {"main.Lambda.Byte", R"([256])", 400, R"({"error":"argument 1: number out of range"})"},
      {"main.Lambda.Byte", R"([-1])", 400, R"({"error":"argument 1: expected a number of zero or more"})"},
      {"main.Lambda.Flag", R"([true,"yes"])", 200, R"({"result":"yes"})"},
      {"main.Lambda.Flag", R"([1,"yes"])", 400, R"({"error":"argument 1: expected a boolean"})"},
      {"main.Lambda.Flag", R"([false,3])", 400, R"({"error":"argument 2: expected a text"})"},
      {"main.Lambda.Maybe", R"([null])", 200, R"({"result":null})"},
      {"main.Lambda.Maybe", R"(["v"])", 200, R"({"result":"v"})"},
      {"main.Lambda.Check", R"([1])", 200, R"({"result":null})"},
      {"main.Lambda.Check", R"([-1])", 200, R"({"error":"negative"})"},
      {"main.Lambda.Third", R"([9])", 200, R"({"result":3})"},
      {"main.Lambda.Third", R"([4])", 200, R"({"error":"not a multiple of 3"})"},
      {"main.Lambda.Throws", R"([])", 500, R"({"error":"internal error"})"},
      {"main.Lambda.Nope", R"([])", 404, R"({"error":"unknown method"})"},
      {"main.Lambda.Sum", R"({"a":1})", 400, R"({"error":"the arguments must be a JSON array"})"},
  };
  for (const auto& c : cases) {
    // The expectations below do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    CallOutcome out = Call(c.name, c.args);
    EXPECT_EQ(out.status, c.status);
    // Comparing dumped text rather than values tells 6 from 6.0, which compare equal as JSON
    // numbers. Parsing the expected text first removes differences in layout.
    EXPECT_EQ(out.body.dump(), Json::parse(c.body).dump());
  }
  // Still "x" after the refused two-argument call, so a wrong count must stop the call before the
  // method runs.
  EXPECT_EQ(api_.last, "x");
}

TEST_F(BindingsTest, TypeScriptDeclarationsFollowTheRegistry) {
  std::string ts = b_.TypeScriptDeclarations("Test Program");
  // Each piece is searched for separately, so the order of the methods is left open; the two
  // record pieces include the closing brace, so an extra field would fail them.
  for (const char* expected : {
           "export interface Inner {\n  score: number;\n}\n",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one declaration over two lines
           "export interface Outer {\n  name: string;\n  enabled: boolean;\n  port: number;\n  shots: "
           "Inner[];\n}\n",
           "export interface Go {\n  main: {\n    Api: {\n",
           "      Echo(arg1: Outer): Promise<Outer>;\n",
           "      Half(arg1: number): Promise<number>;\n",
           "      Remember(arg1: string): Promise<void>;\n",
           "      Maybe(arg1: string | null): Promise<string | null>;\n",
           "      Check(arg1: number): Promise<void>;\n",
           "      Third(arg1: number): Promise<number>;\n",
           "      Sum(arg1: number[]): Promise<number>;\n",
       }) {
    EXPECT_NE(ts.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << ts;
  }
}

TEST(BindingsNames, NotificationRecordKeepsItsName) {
  Bindings b;
  b.Bind("main.App.Note", [](const bus::NotificationData& n) { return n; });
  EXPECT_NE(b.TypeScriptDeclarations("x").find("export interface NotificationData {\n  text: string;\n"),
            std::string::npos);
}

TEST(BindingsEvents, EventMapGivesEachEventItsPayload) {
  constexpr bus::Event<Outer> kChanged{"ChangedOuter"};
  constexpr bus::QuestionEvent<Inner, Outer> kAsked{"RequestedOuter"};
  constexpr bus::Event<std::nullptr_t> kClosed{"Closed"};
  constexpr bus::Event<std::vector<std::string>> kIds{"ChangedIds"};
  // No method is bound here, so the record interfaces checked below can come only from the event
  // payloads.
  Bindings b;
  b.DeclareEvents(std::tuple{kChanged, kAsked, kClosed});
  b.DeclareEvent(kIds);
  std::string ts = b.TypeScriptDeclarations("x");
  // Sorted by name; a question shows its request alone, as the page receives it.
  EXPECT_NE(
      ts.find("export interface Events {\n  ChangedIds: string[];\n  ChangedOuter: Outer;\n  Closed: null;\n"
              "  RequestedOuter: Inner;\n}\n"),
      std::string::npos)
      << ts;
  EXPECT_NE(ts.find("export interface Outer {\n"), std::string::npos) << ts;
  EXPECT_NE(ts.find("export interface Inner {\n"), std::string::npos) << ts;
  // A registry without events must leave the interface out altogether, not print an empty one.
  EXPECT_EQ(Bindings{}.TypeScriptDeclarations("x").find("interface Events"), std::string::npos);
}

}  // namespace
}  // namespace volara::platform
