#include "protocol/wire.h"

#include <gtest/gtest.h>

TEST(Wire, Placeholder) { EXPECT_EQ(zv::proto::kHeaderSize, 16u); }
