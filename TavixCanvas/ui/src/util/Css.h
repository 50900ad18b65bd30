// Small writers of CSS values.
#pragma once

#include <string>

#include "TavixCanvas/Color.h"

namespace TavixCanvas::ui_internal {

std::string CssNumber(float value);
std::string CssPx(float value);
std::string CssColor(Color color);

}  // namespace TavixCanvas::ui_internal
