// The growing text buffer: growth by whole steps, and a failed allocation that leaves the
// buffer as it was (99). Linked against the sql component for its allocation seam.
#include <corbel/textbuffer.h>

#include <gtest/gtest.h>

#include <string>

#include "framework/sql/text_buffer_seam.h"

namespace corbel::testing {
namespace {

using corbel::sql::FailTextBufferAllocation;

TEST(TextBuffer, GrowsByTheFewestWholeSteps) {
  struct Case {
    int32_t capacity, step, held, added, expectCapacity;
  } cases[] = {
      {512, 512, 500, 1100, 2048},  // three steps
      {512, 512, 500, 12, 512},     // fits exactly
      {512, 512, 500, 13, 1024},    // one step
      {4, 4, 0, 9, 12},             // two steps from an empty buffer
      {0, 0, 0, 5, 5},              // no step: grows to fit
  };
  for (const Case &c : cases) {
    TextBuffer buffer;
    ASSERT_EQ(InitTextBuffer(&buffer, c.capacity, c.step), 1);
    std::string expected(c.held, 'a');
    ASSERT_EQ(AppendTextBuffer(&buffer, expected.c_str()), 1);
    const std::string more(c.added, 'b');
    ASSERT_EQ(AppendTextBuffer(&buffer, more.c_str()), 1);
    expected += more;
    EXPECT_EQ(buffer.capacity, c.expectCapacity) << c.held << "+" << c.added;
    EXPECT_EQ(buffer.length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(buffer.text), expected);
    ASSERT_EQ(AppendTextBuffer(&buffer, nullptr), 1);
    EXPECT_EQ(buffer.length, static_cast<int32_t>(expected.size()));
    FreeTextBuffer(&buffer);
    EXPECT_EQ(buffer.text, nullptr);
    EXPECT_EQ(buffer.length, 0);
  }
  TextBuffer dflt;
  ASSERT_EQ(InitDefaultTextBuffer(&dflt), 1);
  EXPECT_EQ(dflt.capacity, 10000);
  EXPECT_EQ(dflt.step, 1000);
  EXPECT_STREQ(dflt.text, "");
  FreeTextBuffer(&dflt);
  FreeTextBuffer(nullptr);
}

TEST(TextBuffer, AFailedAllocationGives99AndLeavesTheBufferAsItWas) {
  TextBuffer untouched{7, nullptr, 3, 2};
  FailTextBufferAllocation(1);
  EXPECT_EQ(InitTextBuffer(&untouched, 16, 16), 99);
  EXPECT_EQ(untouched.length, 7);
  EXPECT_EQ(untouched.capacity, 3);

  TextBuffer buffer;
  ASSERT_EQ(InitTextBuffer(&buffer, 8, 8), 1);
  ASSERT_EQ(AppendTextBuffer(&buffer, "12345678"), 1);  // fits: no allocation
  FailTextBufferAllocation(1);
  EXPECT_EQ(AppendTextBuffer(&buffer, "9"), 99);
  EXPECT_EQ(buffer.length, 8);
  EXPECT_EQ(buffer.capacity, 8);
  EXPECT_STREQ(buffer.text, "12345678");
  // The next growth works again.
  EXPECT_EQ(AppendTextBuffer(&buffer, "9"), 1);
  EXPECT_EQ(buffer.capacity, 16);
  EXPECT_STREQ(buffer.text, "123456789");
  FreeTextBuffer(&buffer);

  EXPECT_EQ(InitTextBuffer(nullptr, 8, 8), 99);
  EXPECT_EQ(InitTextBuffer(&buffer, -1, 8), 99);
  EXPECT_EQ(AppendTextBuffer(nullptr, "x"), 99);
  EXPECT_EQ(AppendTextBuffer(&buffer, "x"), 99);  // freed: no text to append to
}

}  // namespace
}  // namespace corbel::testing
