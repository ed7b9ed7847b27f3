/*
 * Dispatches the command line. Help and version print and return at once; run, ls/list and mcp
 * first install the host rules and token storage, then parse the remaining arguments and hand off
 * to their runners; any other word is reported as unhandled with nothing written. Every command
 * shares one option parser, so each accepts every option.
 */
#include "cli/cli.hpp"
#include "certs/certs.hpp"
#include "oauth/oauth.hpp"
#include "cli/ls.hpp"
#include "cli/output.hpp"
#include "cli/run.hpp"

#include "mcp_server/server.hpp"

#include <cstdio>
#include <string_view>

namespace orvanel::cli {

namespace {

// "error: {message}\n\nrun `orvanel --help` for usage\n" on standard error; exit 2.
int usage_error(std::string_view message) {
  return fail(std::string(message) + "\n\nrun `orvanel --help` for usage");
}

}  // namespace

const std::string& usage_text() {
  // Built once on first call; the version in the text is written separately from kCliVersion, so
  // the two change together.
  static const std::string text =
      "orvanel 0.3.0 \u2014 a fast, local API client\n"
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
  return text;
}

std::expected<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args) {
  CliOptions opts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the consumed value so the loop does not see it again; with no argument left
    // it returns the given message.
    auto next = [&](const char* needs) -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(needs));
      return args[++i];
    };
    if (a == "--workspace" || a == "-w") {
      auto v = next("--workspace needs a value");
      if (!v) return std::unexpected(v.error());
      // Values are taken verbatim even when they begin with '-': "--env --json" sets env to
      // "--json".
      opts.workspace = *v;
    } else if (a == "--env" || a == "-e") {
      auto v = next("--env needs a value");
      if (!v) return std::unexpected(v.error());
      opts.env = *v;
    } else if (a == "--var") {
      auto v = next("--var needs a k=v value");
      if (!v) return std::unexpected(v.error());
      // Splits at the first '=', so "a=b=c" gives ("a", "b=c") and "=x" an empty key; repeats are
      // appended in order, duplicates included.
      auto eq = v->find('=');
      if (eq == std::string::npos) return std::unexpected("--var must be k=v, got `" + *v + "`");
      opts.vars.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (a == "--no-secrets") {
      opts.no_secrets = true;
    } else if (a == "--json") {
      opts.json = true;
    } else if (a == "--allow-write") {
      opts.allow_write = true;
    } else if (!a.empty() && a[0] == '-') {
      return std::unexpected("unknown option: " + a);
    } else {
      opts.positionals.push_back(a);
    }
  }
  return opts;
}

std::pair<bool, int> run_cli(const std::vector<std::string>& args) {
  // With only the program path there is no command word to handle.
  if (args.size() < 2) return {false, 0};
  const std::string& word = args[1];
  if (word == "help" || word == "-h" || word == "--help") {
    write_all(stdout, usage_text());
    return {true, 0};
  }
  if (word == "--version" || word == "-V") {
    write_all(stdout, std::string("orvanel ") + kCliVersion + "\n");
    return {true, 0};
  }
  if (word != "run" && word != "ls" && word != "list" && word != "mcp") return {false, 0};

  // Requests from the command line use the same host rules and stored tokens as the interface.
  certs::install_host_rules();
  // Installed before parsing, so even a usage error follows them.
  oauth::install_token_storage();

  // Skips the program path and the command word.
  std::vector<std::string> rest(args.begin() + 2, args.end());
  auto opts = parse_cli_options(rest);
  if (!opts) return {true, usage_error(opts.error())};

  if (word == "run") {
    if (opts->positionals.empty()) return {true, usage_error("run needs a <request> (path or name)")};
    return {true, run_run(*opts)};
  }
  if (word == "mcp") {
    std::optional<std::filesystem::path> workspace;
    if (opts->workspace) workspace = *opts->workspace;
    // The server is read-only unless --allow-write was given; a failure goes through fail.
    auto served = mcp_server::serve_mcp_workspace(workspace, !opts->allow_write);
    return {true, served ? 0 : fail(served.error())};
  }
  // Both "ls" and "list" end here, as every other word has returned.
  return {true, run_ls(*opts)};
}

}  // namespace orvanel::cli
