/*
 * Checks yColor's default, its conversion to and from packed 32-bit words in several byte orders,
 * and its brightness.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "yColor.h"

TEST(yColorTest, DefaultIsOpaqueBlack) {
    yColor c;
    EXPECT_EQ(c.RGBA(), 0xFFu);
    EXPECT_EQ(c.alpha, 255);
}

TEST(yColorTest, PackedOrders) {
    // Four different bytes, so that any two swapped components change the result.
    yColor c(0x11223344u);
    EXPECT_EQ(c.red, 0x11);
    EXPECT_EQ(c.alpha, 0x44);
    EXPECT_EQ(c.RGBA(), 0x11223344u);
    EXPECT_EQ(c.ARGB(), 0x44112233u);
    EXPECT_EQ(c.ABGR(), 0x44332211u);
    EXPECT_EQ(c.PlatformUInt32(), 0x44332211u);
    EXPECT_EQ(c.BGRA(), 0x33221144u);
    // Memory order is red, green, blue, alpha: the native word read little-endian.
    uint32_t word;
    std::memcpy(&word, &c, 4);
    EXPECT_EQ(word, c.ABGR());

    // Pairs each setter with its getter; a round trip through the same order must return the same
    // word.
    struct Setter { void (yColor::*set)(uint32_t); uint32_t (yColor::*get)() const; } setters[] = {
        {&yColor::SetRGBA, &yColor::RGBA}, {&yColor::SetARGB, &yColor::ARGB},
        {&yColor::SetABGR, &yColor::ABGR}, {&yColor::SetBGRA, &yColor::BGRA},
    };
    for (const Setter& s : setters) {
        yColor d;
        (d.*s.set)(0xA1B2C3D4u);
        EXPECT_EQ((d.*s.get)(), 0xA1B2C3D4u);
    }
    yColor e;
    e.SetARGB(0x44112233u);
    EXPECT_EQ(e, c);
}

TEST(yColorTest, Brightness) {
    EXPECT_NEAR(yColor(255, 255, 255, 255).Brightness(), 1.0f, 1e-5f);
    EXPECT_EQ(yColor(255, 255, 255, 0).Brightness(), 0.0f);
    EXPECT_EQ(yColor().Brightness(), 0.0f);
    // Full red alone gives 255 of a possible 765, which is one third.
    EXPECT_NEAR(yColor(255, 0, 0, 255).Brightness(), 1.0f / 3.0f, 1e-5f);
}
