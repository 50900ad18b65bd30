// A colour picker drawn by the layer: a saturation/value square, a hue bar, an
// optional alpha bar, the reference and current colours side by side with a
// field of the hex value, and a row of preset swatches. While the user drags,
// the picker reports the colour as changing; when the button is released (or a
// swatch is clicked) it reports the colour as chosen.
//
// By keyboard, Tab goes through the square, the bars, the swatches and the
// field, and on out of the picker (Shift+Tab the same way back). The arrows
// move the square's handle (saturation across, value up and down) and the
// bars' (Shift: by ten steps, Page Up and Page Down too); on the swatches
// they move the ring and Space or Return takes its colour. A key
// reports the colour as changing, its release as chosen. The field takes
// "#RRGGBB" ("#RRGGBBAA" with the alpha bar; the "#" may be left out):
// Return (or leaving it) chooses a valid colour, an invalid one is marked and
// left for the user to mend. A screen reader reads the colour ("#RRGGBB") as
// the picker's description. The style's colours follow the theme (surfaces
// and lines turned over in a dark one, text kept readable).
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
    // The hex field holds text that is no colour: why ("" once it is one, or
    // once a colour chosen otherwise replaced it). The text stays for the
    // user to mend; nothing is taken from it.
    std::function<void(const std::string& reason)> onFieldRefused;
    // Marks the hex field refused, `message` telling why (null: accepted).
    void SetFieldInvalid(TavixCanvasUIElement* message) { SetInvalidOn(entry_, message); }

    // Where a part is drawn, in the element's own coordinates (swatch `index`
    // for the swatch row); for real input in tests.
    CSSLayout::Rect2D<float> GetPartRect(ColorPickerPart part, int index = 0) const;
    // The hex field (a GtkEntry).
    GtkWidget* GetHexField() const { return entry_; }
    // The part the keys act on while the picker has the focus.
    ColorPickerPart GetFocusedPart() const { return focusPart_; }

protected:
    GtkWidget* FocusTarget() const override { return area_; }
    void ThemeChanged() override;

private:
    // The constructor's steps: the widgets (the overlay holding them), then
    // their signals.
    GtkWidget* BuildParts();
    void ConnectDrawing(GtkWidget* overlay);
    void ConnectPointer();
    void ConnectKeys(GtkWidget* overlay);
    void ConnectField();
    // Tells a screen reader (and the hex field) of a new colour.
    void TellColour();
    std::string toldColour_;
    // Keys on the drawn parts and in the field.
    bool PartKey(unsigned keyval, unsigned state);
    // Tab inside the picker; false when the focus leaves it.
    bool MoveFocus(bool forward);
    void FieldEdited();
    bool FieldChosen(bool leaving);
    void ReportChanging();
    void ReportChosen();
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
    mutable ColorPickerStyle themed_; // style_ in the theme's colours, made for each drawing
    float uiScale_ = 1.0f;
    bool showAlpha_ = true;
    double hue_ = 0.0; // 0..360
    double saturation_ = 0.0; // 0..1
    double value_ = 1.0; // 0..1
    double alpha_ = 1.0;
    std::vector<Color> presets_;
    enum class Drag { None, SaturationValue, Hue, Alpha } drag_ = Drag::None;
    GtkWidget* area_ = nullptr;
    GtkWidget* entry_ = nullptr;
    ColorPickerPart focusPart_ = ColorPickerPart::SaturationValue;
    int swatchFocus_ = 0;
    bool keyChanged_ = false; // a key changed the colour; its release chooses it
    bool fieldChanged_ = false; // the field changed the colour; Return or leaving chooses it
    int quietField_ = 0; // the field's text is being set by the picker
    bool fieldRefused_ = false; // the field holds text that is no colour
    void TellFieldRefused(bool refused);
};

} // namespace TavixCanvas
