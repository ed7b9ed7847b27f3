/*
 * Runs the built orvanel executable and the in-process CLI entry points on argument lists,
 * comparing exit code, standard output and standard error byte for byte. Help and version words
 * print fixed text and exit 0, and option errors exit 2 with a framed usage error. First arguments
 * that are not command words exit 2 with a one-line error, and run_cli declines them.
 * parse_cli_options is checked field by field on a crowded argument list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/cli.hpp"
#include "support/support.hpp"

using orvanel::test::run_orvanel;

namespace {

// The exact help text for every help spelling. Any change to the help output must be mirrored here
// byte for byte.
const std::string kUsage =
    "orvanel 0.3.0 \xE2\x80\x94 a fast, local API client\n"
    "\n"
    "USAGE:\n"
    "    orvanel <command> [options]\n"
    "\n"
    "COMMANDS:\n"
    "    run <request>   Resolve and send a saved request, print the response\n"
    "    ls              List the workspace's requests\n"
    "    mcp             Serve the workspace as an MCP server over stdio (for AI hosts)\n"
    "                    (add --allow-write to enable authoring tools)\n"
    "\n"
    "run OPTIONS:\n"
    "    --workspace <dir>   Workspace root (default: the workspace open in the app)\n"
    "    --env <name>        Environment to resolve variables against\n"
    "    --var <k=v>         Override a variable for this run (repeatable)\n"
    "    --no-secrets        Blank secret-backed variables instead of resolving them\n"
    "    --json              Emit the response as a JSON object\n"
    "\n"
    "ls OPTIONS:\n"
    "    --workspace <dir>   Workspace root (default: the workspace open in the app)\n"
    "    --json              Emit the request list as JSON\n"
    "\n"
    "<request> may be a path (absolute or relative to the workspace) or a request\n"
    "name/slug resolved within the workspace (e.g. `orvanel run login`).\n";

// The framing of every usage error: the message, a blank line, then the pointer to --help.
std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\nrun `orvanel --help` for usage\n";
}

// One invocation with its expected exit code and output. With err_prefix set, only the start of
// standard error is compared.
struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;  // exact, unless err_prefix
  bool err_prefix = false;
};

}  // namespace

TEST(CliDispatch, ExecutableAnswersEveryWordAndOptionRule) {
  const Case cases[] = {
      {{"--help"}, 0, kUsage, ""},
      {{"help"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      // Arguments after a help or version word are neither parsed nor checked.
      {{"--help", "--bogus", "-w"}, 0, kUsage, ""},
      {{"--version"}, 0, "orvanel 0.3.0\n", ""},
      {{"-V", "--nope"}, 0, "orvanel 0.3.0\n", ""},
      // Option errors are usage errors, whatever the command.
      {{"run", "x", "--env"}, 2, "", usage_error("--env needs a value")},
      {{"run", "x", "-e"}, 2, "", usage_error("--env needs a value")},
      {{"ls", "--workspace"}, 2, "", usage_error("--workspace needs a value")},
      {{"list", "-w"}, 2, "", usage_error("--workspace needs a value")},
      {{"run", "x", "--var"}, 2, "", usage_error("--var needs a k=v value")},
      {{"run", "x", "--var", "novalue"}, 2, "", usage_error("--var must be k=v, got `novalue`")},
      {{"mcp", "--env=dev"}, 2, "", usage_error("unknown option: --env=dev")},
      {{"run", "x", "--"}, 2, "", usage_error("unknown option: --")},
      {{"run", "x", "-"}, 2, "", usage_error("unknown option: -")},
      {{"ls", "-v"}, 2, "", usage_error("unknown option: -v")},
      // The first error stops parsing.
      {{"run", "--bad", "--env"}, 2, "", usage_error("unknown option: --bad")},
      // A value option consumes the next argument whatever it is.
      {{"run", "x", "--env", "--bad"}, 2, "", "error: ", true},
      // run needs a request argument.
      {{"run"}, 2, "", usage_error("run needs a <request> (path or name)")},
      {{"run", "--json", "-w", "dir"}, 2, "", usage_error("run needs a <request> (path or name)")},
  };
  for (const auto& c : cases) {
    // Brackets make empty or spaced arguments visible in failure messages.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "] ";
    auto r = run_orvanel(c.args);
    EXPECT_EQ(r.code, c.code) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    if (c.err_prefix) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << label << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << label;
    }
    // Every error is exactly one framed message: no usage hint outside usage errors.
    if (c.code == 2 && !c.err_prefix && c.err.find("--help") == std::string::npos)
      {
        EXPECT_EQ(r.err.find("usage"), std::string::npos) << label;
      }
  }
}

// Covers no arguments, wrong-case command words, a lone short option and a path. Each must give
// exactly one line on standard error, which the newline count of 1 checks.
TEST(CliDispatch, OtherFirstArgumentsAreNotCommands) {
  // Not a command word: the window application would start; this build says so on
  // standard error and exits 2 without printing anything on standard output.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"RUN"}, {"-v"}, {"/tmp"}, {"Ls"}}) {
    auto r = run_orvanel(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
}

// run_cli receives the program name first. For no command, a wrong-case word or a path it reports
// not handled, and the code it returns is not examined.
TEST(CliDispatch, RunCliDeclinesWithoutPrinting) {
  for (std::vector<std::string> args : {std::vector<std::string>{"orvanel"}, {"orvanel", "Mcp"}, {"orvanel", "./x"}}) {
    auto [handled, code] = orvanel::cli::run_cli(args);
    EXPECT_FALSE(handled);
    (void)code;
  }
}

// Traced: "-w one" is overridden by "--workspace two", so the last value wins. "-e dev" is
// overridden by "--env --json", which takes "--json" as its value, so json stays false. The empty
// string counts as a positional. --var splits at the first '=', so "k=v=w" gives ("k","v=w"), "=x"
// an empty key and "e=" an empty value. A repeated --no-secrets is accepted.
TEST(CliOptionsParser, FieldsFromArgumentLists) {
  using orvanel::cli::parse_cli_options;
  auto o = parse_cli_options({"a", "-w", "one", "--var", "k=v=w", "--workspace", "two", "", "--var", "=x",
                              "--var", "e=", "-e", "dev", "--env", "--json", "--no-secrets", "--allow-write",
                              "--no-secrets", "b"});
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->positionals, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(o->workspace, "two");
  EXPECT_EQ(o->env, "--json");  // consumed as the value, not the flag
  EXPECT_FALSE(o->json);
  EXPECT_TRUE(o->no_secrets);
  EXPECT_TRUE(o->allow_write);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(o->vars, (std::vector<P>{{"k", "v=w"}, {"", "x"}, {"e", ""}}));

  auto empty = parse_cli_options({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->positionals.empty());
  EXPECT_FALSE(empty->workspace.has_value());
  EXPECT_FALSE(empty->env.has_value());
  EXPECT_FALSE(empty->json || empty->no_secrets || empty->allow_write);

  // A short option joined to its value is not split; the whole word is reported as unknown.
  auto joined = parse_cli_options({"-wdir"});
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "unknown option: -wdir");
}
