// A colour picker drawn by the layer: a saturation/value square, a hue bar, an
// optional alpha bar, the reference and current colours side by side with the
// hex value, and a row of preset swatches. While the user drags, the picker
// reports the colour as changing; when the button is released (or a swatch is
// clicked) it reports the colour as chosen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct ColorPickerStyle {
    Color background{40, 40, 44, 255};
    Color surface{52, 52, 58, 255};
    Color border{70, 70, 76, 255};
    Color text{230, 230, 234, 255};
    Color mutedText{160, 160, 166, 255};
    Color inputBackground{30, 30, 34, 255};
    Color inputBorder{80, 80, 88, 255};
    Color accent{60, 140, 220, 255};
    Color handleFill{255, 255, 255, 255};
    Color handleBorder{20, 20, 24, 255};
    float padding = 10.0f;
    float rowHeight = 26.0f; // the hex row
    float sliderHeight = 18.0f; // hue and alpha bars
    float cornerRadius = 4.0f;
    float swatchSize = 22.0f;
    float spacing = 6.0f;
    float previewHeight = 24.0f; // reference and current colour
    float previewWidth = 36.0f;
    float scale = 1.0f;
    std::string fontFamily = "Sans";
    float fontSize = 13.0f; // pixels, before scaling
};

enum class ColorPickerPart { SaturationValue, Hue, Alpha, Swatch };

class TAVIXCANVAS_UI_API TavixCanvasColorPicker : public TavixCanvasUIElement {
public:
    TavixCanvasColorPicker(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasColorPicker() override;

    // With `notify` the colour is reported as chosen.
    void SetColor(Color color, bool notify = false);
    Color GetColor() const;
    // Shown beside the current colour (the colour before the change).
    Color referenceColor{255, 255, 255, 255};

    void SetStyle(const ColorPickerStyle& style);
    const ColorPickerStyle& GetStyle() const { return style_; }
    void SetUIScale(float scale);
    void SetShowAlpha(bool show);
    void SetPresets(const std::vector<Color>& presets);
    const std::vector<Color>& GetPresets() const { return presets_; }

    std::function<void(Color)> onColorChanging;
    std::function<void(Color)> onColorChosen;

    // Where a part is drawn, in the element's own coordinates (swatch `index`
    // for the swatch row); for real input in tests.
    CSSLayout::Rect2D<float> GetPartRect(ColorPickerPart part, int index = 0) const;

private:
    // Tells a screen reader of a new colour (the accessible's value).
    void TellColour() const;
    mutable std::string toldColour_;
    struct Layout;
    Layout Arrange() const;
    void Draw(void* cairo) const;
    // The parts Draw paints, in order (cairo is a cairo_t*).
    void DrawSquare(void* cairo, const Layout& l, double radius) const;
    void DrawBar(void* cairo, const CSSLayout::Rect2D<float>& r, double at, bool hue, double scale,
                 double radius) const;
    void DrawColors(void* cairo, const Layout& l, double radius) const;
    void DrawPresets(void* cairo, const Layout& l, double radius) const;
    void PointerAt(double x, double y, bool finished);
    Color Current() const;

    ColorPickerStyle style_;
    float uiScale_ = 1.0f;
    bool showAlpha_ = true;
    double hue_ = 0.0; // 0..360
    double saturation_ = 0.0; // 0..1
    double value_ = 1.0; // 0..1
    double alpha_ = 1.0;
    std::vector<Color> presets_;
    enum class Drag { None, SaturationValue, Hue, Alpha } drag_ = Drag::None;
};

} // namespace TavixCanvas
