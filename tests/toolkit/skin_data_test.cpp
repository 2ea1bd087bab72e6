// The skin's data format.
#include <gtest/gtest.h>

#include <stdexcept>

#include "toolkit/skin_data.h"

namespace zv::tk {
namespace {

TEST(SkinData, ReadsSectionsKeysCommentsAndKeepsDefaultsForTheRest) {
  const SkinSettings skin = ParseSkinData(
      "; a comment\r\n"
      "\r\n"
      "[colours]\r\n"
      "face = #F3F5F8\r\n"
      "  button.hot=#010203  \r\n"
      "# another comment\n"
      "[shape]\n"
      "corner = 7\n");
  EXPECT_EQ(skin.face, RGB(0xF3, 0xF5, 0xF8));
  EXPECT_EQ(skin.buttonHot, RGB(1, 2, 3));
  EXPECT_EQ(skin.corner, 7);
  EXPECT_EQ(skin.border, SkinSettings{}.border);
}

TEST(SkinData, RefusesWhatItCannotRead) {
  const char* const bad[] = {
      "[colours]\nface = F3F5F8",      // no '#'
      "[colours]\nface = #F3F5F",      // too short
      "[colours]\nface = #GGGGGG",     // not hexadecimal
      "[colours]\nfcae = #F3F5F8",     // misspelt key
      "face = #F3F5F8",                // outside any section
      "[shape]\ncorner = -1",          // negative size
      "[shape]\ncorner = 5px",         // trailing text
      "[shape\ncorner = 5",            // unclosed section
      "[shape]\ncorner",               // no '='
      "[fonts]\nbutton = Tahoma",      // a skin colours, it does not change faces
  };
  for (const char* data : bad) {
    EXPECT_THROW(ParseSkinData(data), std::invalid_argument) << data;
  }
}

}  // namespace
}  // namespace zv::tk
