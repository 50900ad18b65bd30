// Colours of the desktop layer: four bytes, red, green, blue and alpha.
#pragma once

#include <cstdint>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    constexpr Color() = default;
    constexpr Color(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
        : r(red), g(green), b(blue), a(alpha)
    { }

    bool operator==(const Color&) const = default;
};

// Named colours the framework's defaults use.
struct Colors {
    static constexpr Color Transparent{0, 0, 0, 0};
    static constexpr Color White{255, 255, 255, 255};
    static constexpr Color Black{0, 0, 0, 255};
    static constexpr Color WindowBackground{240, 240, 240, 255};
    static constexpr Color Text{33, 33, 36, 255};
    static constexpr Color Accent{60, 140, 220, 255};
};

} // namespace TavixCanvas
