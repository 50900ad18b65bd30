/*
 * Formats numbers, lengths and colours as CSS text: two decimals, negative lengths written as
 * 0.00px, and alpha brought from 0-255 to 0-1, so 128 becomes 0.502.
 */
#include "TavixCanvas/WidgetStyle.h"

#include <cstdio>

namespace TavixCanvas {

std::string CssNumber(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

std::string CssPx(float value)
{
    return CssNumber(value < 0.0f ? 0.0f : value) + "px";
}

std::string CssColor(Color c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
    return buffer;
}

} // namespace TavixCanvas
