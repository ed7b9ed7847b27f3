#pragma once
// How the command line writes: whole texts, flushed at once, and the
// "error: ..." / "note: ..." lines on standard error.
#include <cstdio>
#include <string>
#include <string_view>

namespace orvanel::cli {

// Writes all of `text` and flushes; false when the stream refused part of it (a
// closed pipe, a full disk). SIGPIPE is ignored by the process, so this returns.
bool write_all(std::FILE* f, std::string_view text);

// "error: {message}\n" on standard error; returns exit code 2.
int fail(std::string_view message);

// "note: {message}\n" on standard error.
void note(std::string_view message);

// `text` made safe to show on a terminal: every control character (C0, DEL and
// the C1 code points) is written as an escape ("\n", "\r", "\t", "\x1b",
// "\u{9b}"), so that no name can move the cursor or send commands to the
// terminal. Other text, bytes that are not UTF-8 included, stays as it is.
std::string terminal_text(std::string_view text);

}  // namespace orvanel::cli
