/*
 * Checks the conversion between the program's byte strings and QString: all 256 byte values
 * survive the trip there and back, and a character without a byte form raises an error that names
 * it.
 */
#include "platform/widgets/text_bridge.h"

#include <gtest/gtest.h>

namespace {

using tvwidgets::QStringToText;
using tvwidgets::TextToQString;

TEST(TextBridgeTest, EveryByteRoundTripsThroughQString) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = TextToQString(all);
  EXPECT_EQ(text.size(), 256);
  EXPECT_EQ(QStringToText(text), all);
  // Spot checks that the bytes are read as 1252, not Latin-1.
  EXPECT_EQ(text.at(0x80), QChar(0x20AC));
  EXPECT_EQ(text.at(0x9F), QChar(0x0178));
  // This byte means the same in both encodings; the two before it are the ones that tell them
  // apart.
  EXPECT_EQ(text.at(0xE9), QChar(0x00E9));
}

TEST(TextBridgeTest, CharacterWithoutFormIsRefusedByName) {
  struct Case {
    QString Text;
    char32_t Character;
    std::string Named;
  };
  // The second text starts with U+20AC, which 1252 can store, so the error must name the later
  // U+2603. The third is a surrogate pair in the QString but is reported as one code point.
  const Case cases[] = {
      {QString::fromUtf8("Flat \xC4\x81"), 0x0101, "U+0101"},
      {QString::fromUtf8("\xE2\x82\xAC ok then \xE2\x98\x83"), 0x2603, "U+2603"},
      {QString::fromUcs4(U"\U0001F600", 1), 0x1F600, "U+1F600"},
  };
  for (const Case& c : cases) {
    try {
      QStringToText(c.Text);
      ADD_FAILURE() << "accepted " << c.Text.toStdString();
    } catch (const tvwidgets::ETextNotRepresentable& e) {
      EXPECT_EQ(e.Character(), c.Character);
      const std::string message = e.what();
      EXPECT_EQ(message, "The character " + c.Named + " cannot be stored in this program's text");
      // Shown as program text (every box does), it reads as written: nothing garbles.
      EXPECT_EQ(TextToQString(message).toStdString(), message);
    }
  }
}

}  // namespace
