/*
 * Runs a redirect through its whole life for each standard stream: start it, print into the pipe,
 * write past it to the previous handle, restore, print again. Only afterwards is the pipe read, on
 * the same thread.
 */
#include "qel_render/platform/stream_redirect.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testkit/std_capture.hpp"

namespace qel_render::platform::stream_redirect::stream_redirect_test {
namespace {

// Returns once every write end is closed; while one stays open, the read blocks. A read error also
// ends it, with the text gathered so far.
std::string drain(const Handle& read_end) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto got = read_end.read(buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

TEST(StreamRedirect, SendsAStreamIntoAPipeUntilRestored) {
  for (Stream stream : {Stream::Stdout, Stream::Stderr}) {
    std::FILE* file = stream == Stream::Stdout ? stdout : stderr;
    testkit::StdCapture console;
    auto started = Redirect::start(stream);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    std::fputs("into the pipe\n", file);
    // Empties the C library's buffer while the pipe is installed; left there, the text could come
    // out after the restore.
    std::fflush(file);
    // The duplicate of the previous handle still reaches the console.
    ASSERT_TRUE(started->console.valid());
    ASSERT_TRUE(started->console.write_all(std::string_view("copied on\n")).has_value());
    started->console.close();
    // Has to come before drain, which would otherwise wait forever on the write ends still held by
    // the redirect and the stream.
    started->redirect.restore();
    std::fputs("back again\n", file);
    std::fflush(file);
    // Restored and closed: the reader sees everything and then the end.
    EXPECT_EQ(drain(started->read_end), "into the pipe\n");
    console.stop();
    EXPECT_EQ(stream == Stream::Stdout ? console.out() : console.err(), "copied on\nback again\n");
  }
}

}  // namespace
}  // namespace qel_render::platform::stream_redirect::stream_redirect_test
