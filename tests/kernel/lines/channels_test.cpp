// Who sees which message on channel 1, and the input channels' queues.
#include <gtest/gtest.h>

#include "kernel/lines/channels.h"

namespace {

using kernel::Message;

Message from(uint16_t sender, uint16_t addressee, uint8_t tag) {
  Message m;
  m.bytes = {7, 0, tag, 0};
  m.sender = sender;
  m.addressee = addressee;
  return m;
}

TEST(Channels, ChannelOneShowsEachTaskItsOwnMessagesOnly) {
  kernel::reset_channels(4);
  kernel::channel_post(1, from(0, 5, 'k'));  // the kernel's, for task 5
  kernel::channel_post(1, from(3, 0, 'f'));  // task 3 forwards one for its next load
  kernel::channel_post(1, from(0, 6, 'm'));  // for task 6
  EXPECT_EQ(kernel::channel_waiting(1, 5), 1);
  EXPECT_EQ(kernel::channel_waiting(1, 3), 1);
  EXPECT_EQ(kernel::channel_waiting(1, 9), 0);
  Message m;
  ASSERT_TRUE(kernel::channel_take(1, 6, m));
  EXPECT_EQ(m.bytes[2], 'm');
  // Task 3 loads task 9: the forwarded message is task 9's now.
  EXPECT_EQ(kernel::channel_address_pending(3, 9), 1);
  EXPECT_EQ(kernel::channel_waiting(1, 3), 0);
  ASSERT_TRUE(kernel::channel_take(1, 9, m));
  EXPECT_EQ(m.bytes[2], 'f');
  EXPECT_FALSE(kernel::channel_take(1, 9, m));
  // A task that ends leaves nothing behind.
  kernel::channel_post(1, from(4, 0, 'x'));
  EXPECT_EQ(kernel::channel_drop_task(5), 1);
  EXPECT_EQ(kernel::channel_drop_task(4), 1);
  EXPECT_TRUE(kernel::channels.init.empty());
}

TEST(Channels, InputChannelsQueueInOrderUpToTheirDepth) {
  kernel::reset_channels(2);
  uint16_t line = 0;
  bool output = false;
  ASSERT_TRUE(kernel::channel_line(5, line, output));
  EXPECT_EQ(line, 1);
  EXPECT_TRUE(output);
  EXPECT_FALSE(kernel::channel_line(6, line, output));  // line 2 does not exist
  EXPECT_FALSE(kernel::channel_line(1, line, output));
  EXPECT_FALSE(kernel::channel_post(3, from(1, 0, 'o')));  // output channels queue nothing
  for (size_t i = 0; i < kernel::CHANNEL_DEPTH; ++i)
    ASSERT_TRUE(kernel::channel_post(kernel::input_channel_of(1), from(1, 0, static_cast<uint8_t>(i))));
  EXPECT_FALSE(kernel::channel_post(kernel::input_channel_of(1), from(1, 0, 'z')));
  EXPECT_EQ(kernel::channel_waiting(4, 77), kernel::CHANNEL_DEPTH);
  Message m;
  ASSERT_TRUE(kernel::channel_take(4, 77, m));
  EXPECT_EQ(m.bytes[2], 0);
  ASSERT_TRUE(kernel::channel_take(4, 78, m));
  EXPECT_EQ(m.bytes[2], 1);
  kernel::channel_clear_input(1);
  EXPECT_EQ(kernel::channel_waiting(4, 77), 0);
}

}  // namespace
