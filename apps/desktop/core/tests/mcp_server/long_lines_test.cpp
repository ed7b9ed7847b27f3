// The real `orvanel mcp` given lines longer than a message may be (16 MiB): each
// is answered with a parse error and the lines after it are served, and the
// server never holds such a line whole, however long it goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvanel::test::ProcOptions;
using orvanel::test::spawn_orvanel;
using orvanel::test::Spawned;
using orvanel::test::TempDir;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kAnswerTimeoutMs = 60000;

// A ping whose line (without its line feed) is `size` bytes long.
std::string ping_of_size(int id, std::size_t size) {
  const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

// The peak resident set of a running process, in bytes (VmHWM).
std::size_t peak_resident(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

class LongLines : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Spawned> server;

  void SetUp() override {
    dir.write("ws/orvanel.workspace.yaml", "name: W\n");
    fs::create_directories(dir.path() / "user");
    ProcOptions o;
    o.env["LOCALAPPDATA"] = (dir.path() / "user").string();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
    server = spawn_orvanel({"mcp", "--workspace", (dir.path() / "ws").string()}, o);
    ASSERT_TRUE(server->write(orvanel::test::mcp_handshake_lines()));
    ASSERT_TRUE(server->read_line(kAnswerTimeoutMs).has_value());
  }

  Json answer() {
    auto line = server->read_line(kAnswerTimeoutMs);
    return line ? Json::parse(*line) : Json("<no answer>");
  }
  static Json parse_error() {
    return {{"jsonrpc", "2.0"}, {"id", nullptr},
            {"error", {{"code", -32700}, {"message", "parse error: message exceeds 16 MiB"}}}};
  }
  static Json pong(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}; }
};

TEST_F(LongLines, ALineOfSixteenMebibytesIsServedAndOneByteMoreIsAParseError) {
  ASSERT_TRUE(server->write(ping_of_size(1, 16 * kMiB) + "\n" + ping(2) + "\n"));
  EXPECT_EQ(answer(), pong(1));
  EXPECT_EQ(answer(), pong(2));
  // With the carriage return of a CRLF ending, which is not part of the line.
  ASSERT_TRUE(server->write(ping_of_size(3, 16 * kMiB) + "\r\n"));
  EXPECT_EQ(answer(), pong(3));

  ASSERT_TRUE(server->write(ping_of_size(4, 16 * kMiB + 1) + "\n" + ping(5) + "\n"));
  EXPECT_EQ(answer(), parse_error());
  EXPECT_EQ(answer(), pong(5));

  // The last line, past the bound and without a line feed: answered, then the end.
  ASSERT_TRUE(server->write(ping_of_size(6, 16 * kMiB + 1)));
  server->close_input();
  EXPECT_EQ(answer(), parse_error());
  EXPECT_FALSE(server->read_line(kAnswerTimeoutMs).has_value());
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(LongLines, ALineThatGoesOnIsLetGoAsItArrives) {
  // 200 MiB before the line feed comes, written a mebibyte at a time.
  const std::string mebibyte(kMiB, 'a');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(server->write(mebibyte)) << i;
  ASSERT_TRUE(server->write("\n" + ping(1) + "\n"));
  EXPECT_EQ(answer(), parse_error());
  EXPECT_EQ(answer(), pong(1));
  const std::size_t peak = peak_resident(server->pid());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 64 * kMiB) << "the line was held";
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
}

}  // namespace
