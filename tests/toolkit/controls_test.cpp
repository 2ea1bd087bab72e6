// The address field reads addresses in the one dotted-IPv4 form every other
// part of the project reads: what it refuses, the rest of the project
// refuses too (a leading zero would be octal to some parsers).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/controls.h"

namespace zv::tk {
namespace {

class IpAddressFieldTest : public testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  HWND parent_ = nullptr;
};

TEST_F(IpAddressFieldTest, TakesTheOneDottedFormAndRefusesTheRest) {
  ControlArgs args;
  args.parent = parent_;
  args.id = 1;
  args.bounds = {0, 0, 160, 24};
  IpAddressField field(args);
  struct Case {
    const char* text;
    std::optional<std::string> shown;  // nullopt: refused, and the field keeps what it held
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"", ""},
      {"010.0.0.1", std::nullopt},
      {"127.0.0.01", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    field.SetText("10.1.2.3");
    if (c.shown) {
      field.SetText(c.text);
      EXPECT_EQ(field.Text(), *c.shown);
    } else {
      EXPECT_THROW(field.SetText(c.text), std::invalid_argument);
      EXPECT_EQ(field.Text(), "10.1.2.3");
    }
  }
}

}  // namespace
}  // namespace zv::tk
