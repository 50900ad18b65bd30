// The file list's drawn views: size bars (one row per entry with a bar as long
// as its share of the largest entry) and a squarified treemap of the entries,
// where a folder weighs what the files below it hold.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Labels of the drawn views keep this contrast on what is drawn under them,
// hidden and cut entries too (they are fainter, never below it).
constexpr double kLabelContrast = 4.5;
// What a tile's inks are chosen for: the pixels of thin strokes are never the
// ink whole, so the ink itself keeps a margin over the promise.
constexpr double kLabelInkContrast = kLabelContrast * 1.1;

// A light colour per type, so files of one kind look alike.
Color TileColor(const FilerEntry& entry)
{
    // Folders share one grey and skip the hash, so a dot in a folder's name does not change its
    // colour.
    if (entry.isDirectory) {
        return {214, 214, 220, 255};
    }
    // Lowered first, so that "JPG" and "jpg" give one hash and one colour.
    const std::string ext = AsciiLower(entry.extension);
    const unsigned hash = static_cast<unsigned>(std::hash<std::string>{}(ext));
    // Just the hue comes from the hash; the fixed low saturation and high value keep each colour
    // pale. Two extensions can land on the same hue.
    return ColorFromHsv(static_cast<double>(hash % 360), 0.35, 0.92);
}

// Names lose their middle, so their extension stays.
PangoLayout* TextLayout(GtkWidget* widget, const FilerStyle& style, const std::string& text, float points,
                        PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_MIDDLE)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.fontFamily.c_str());
    // Pango counts font sizes in 1/1024 of a point, so 9.5 points become 9728 and the fraction is
    // kept.
    pango_font_description_set_size(font, static_cast<gint>(points * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string valid = ValidUtf8(text);
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
    pango_layout_set_ellipsize(layout, ellipsize);
    // The caller owns the layout and has to unref it. It has no width yet: DrawText sets one, and
    // until then nothing is ellipsized.
    return layout;
}

void DrawText(cairo_t* cr, PangoLayout* layout, double x, double y, double width, double height)
{
    // The width comes before the measuring, since it decides what is cut. It is held at zero
    // because Pango takes a negative width as no limit, which would let the text run on.
    pango_layout_set_width(layout, static_cast<int>(std::max(0.0, width) * PANGO_SCALE));
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, x, y + (height - h) / 2.0);
    pango_cairo_show_layout(cr, layout);
}

double SizeBarNameWidth(double width)
{
    // 38 percent of the row, but at least 80 pixels: 500 wide gives 190, 200 wide gives 80 instead
    // of 76. DrawSizeBar and DrawnNameRect both use this, so the drawn name and its rectangle
    // agree.
    return std::max(80.0, width * 0.38);
}

// The index remembers the entry, as sorting by area moves the items out of the list's order.
struct Item {
    double area;
    int index;
};

// Squarified treemap (Bruls, Huizing, van Wijk): rows of tiles along the
// shorter side, each row as long as keeps its tiles closest to squares.
void Squarify(const std::vector<Item>& items, double x, double y, double w, double h, std::vector<GdkRectangle>& tiles)
{
    // Needs the items largest first, their areas adding up to w * h, and a slot in `tiles` for
    // each index; LayoutTiles sees to all three.
    std::size_t start = 0;
    // What is left when half a pixel or less remains keeps the empty rectangle it came with, which
    // drawing and hit testing pass over.
    while (start < items.size() && w > 0.5 && h > 0.5) {
        const double side = std::min(w, h);
        double sum = 0.0;
        double smallest = items[start].area;
        double largest = items[start].area;
        std::size_t end = start;
        double worst = std::numeric_limits<double>::max();
        while (end < items.size()) {
            const double a = items[end].area;
            const double s = sum + a;
            const double lo = std::min(smallest, a);
            const double hi = std::max(largest, a);
            // The worst side ratio in the row if this item joins. In 100 x 50 with areas 2500,
            // 1500 and 1000, the first alone gives 1; adding the second gives 4000 * 4000 / (2500
            // * 1500), about 4.3, so the row closes with one 50 x 50 tile. The others become 30 x
            // 50 and 20 x 50.
            const double next = std::max(side * side * hi / (s * s), (s * s) / (side * side * lo));
            // A row takes its first item whatever its ratio; an empty row would leave `start`
            // where it is and the outer loop would not end.
            if (end > start && next > worst) {
                break;
            }
            worst = next;
            sum = s;
            smallest = lo;
            largest = hi;
            ++end;
        }
        // The row spans the whole shorter side, so its depth is its area divided by that side, and
        // the lengths below add up to the side.
        const double thickness = sum / side;
        double offset = 0.0;
        for (std::size_t i = start; i < end; ++i) {
            const double length = items[i].area / thickness;
            GdkRectangle& r = tiles[static_cast<std::size_t>(items[i].index)];
            if (w >= h) { // a column at the left
                // Sizes are differences of rounded edges, not rounded sizes, so neighbours meet
                // without a gap. Two columns 10.4 wide have edges 0, 10 and 21 and get widths 10
                // and 11; rounding each width would give 10 and 10 and leave a pixel open.
                r = {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y + offset)),
                     static_cast<int>(std::lround(x + thickness) - std::lround(x)),
                     static_cast<int>(std::lround(y + offset + length) - std::lround(y + offset))};
            } else { // a row at the top
                r = {static_cast<int>(std::lround(x + offset)), static_cast<int>(std::lround(y)),
                     static_cast<int>(std::lround(x + offset + length) - std::lround(x + offset)),
                     static_cast<int>(std::lround(y + thickness) - std::lround(y))};
            }
            offset += length;
        }
        // Cuts the finished row off the free rectangle. The test has to match the one that placed
        // the tiles, so w and h change only after the whole row is placed.
        if (w >= h) {
            x += thickness;
            w -= thickness;
        } else {
            y += thickness;
            h -= thickness;
        }
        start = end;
    }
}

} // namespace

// A file's size is known at once. A folder has none until its walk is done, and the first question
// queues that walk. The index is not checked here.
std::optional<std::uint64_t> TavixCanvasFilerWidget::Impl::DrawnSize(int index)
{
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    if (!entry.isDirectory) {
        return entry.size;
    }
    if (!folderSizes) {
        // Made at the first folder asked about. The callback comes from an idle source after new
        // sizes arrived: the treemap has to be laid out again because every area depends on the
        // total, while the bars only need drawing.
        folderSizes = std::make_unique<FilerFolderSizes>([this] {
            if (self->viewType_ == FilerViewType::Treemap) {
                LayoutTiles();
            }
            if (drawn) {
                gtk_widget_queue_draw(drawn);
            }
        });
    }
    return folderSizes->SizeOf(entry.path);
}

int TavixCanvasFilerWidget::Impl::SizeBarRowHeight() const
{
    // Points to pixels at 96 per inch, plus 10 for air, and at least 22: 10 points give 13 + 10 =
    // 23, 8 points give 21 and so 22.
    return std::max(22, static_cast<int>(std::lround(self->GetStyle().fontSize * 96.0 / 72.0)) + 10);
}

void TavixCanvasFilerWidget::Impl::UpdateDrawnSize()
{
    // The bars ask for the height of all their rows, since row i is drawn at i times the row
    // height. The treemap asks for nothing and fills the place it is given.
    if (self->viewType_ == FilerViewType::SizeBars) {
        gtk_widget_set_size_request(drawn, -1, static_cast<int>(self->entries_.size()) * SizeBarRowHeight());
    } else {
        gtk_widget_set_size_request(drawn, -1, -1);
    }
}

void TavixCanvasFilerWidget::Impl::LayoutTiles()
{
    const std::vector<FilerEntry>& entries = self->entries_;
    // One empty tile per entry, set before any early return: DrawTreemap takes a differing count
    // as not laid out yet.
    tiles.assign(entries.size(), GdkRectangle{0, 0, 0, 0});
    const double width = gtk_widget_get_allocated_width(drawn);
    const double height = gtk_widget_get_allocated_height(drawn);
    if (entries.empty() || width < 2 || height < 2) {
        return;
    }
    std::vector<Item> items;
    double total = 0.0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A folder not measured yet counts as zero and gets no tile. Asking queues its walk, and
        // the callback in DrawnSize lays the tiles out again when the size comes.
        const std::uint64_t size = DrawnSize(static_cast<int>(i)).value_or(0);
        if (size > 0) {
            items.push_back({static_cast<double>(size), static_cast<int>(i)});
            total += static_cast<double>(size);
        }
    }
    if (items.empty()) {
        // Nothing has a size: every entry gets the same tile.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            items.push_back({1.0, static_cast<int>(i)});
        }
        total = static_cast<double>(entries.size());
    }
    const double scale = width * height / total;
    for (Item& item : items) {
        item.area *= scale;
    }
    // Squarify needs the largest first. The sort is stable so that entries of equal size keep the
    // list's order from one layout to the next.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.area > b.area; });
    Squarify(items, 0.0, 0.0, width, height, tiles);
}

int TavixCanvasFilerWidget::Impl::DrawnIndexAt(double x, double y) const
{
    if (self->viewType_ == FilerViewType::SizeBars) {
        // The cast cuts towards zero, so y = -0.5 would give row 0; the test of y below rules that
        // out. x is not looked at: a row takes the full width.
        const int row = static_cast<int>(y) / SizeBarRowHeight();
        return y >= 0 && row < static_cast<int>(self->entries_.size()) ? row : -1;
    }
    // The right and bottom edges are left out, so a point on an edge two tiles share belongs to
    // one of them.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const GdkRectangle& r = tiles[i];
        if (r.width > 0 && r.height > 0 && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

GdkRectangle TavixCanvasFilerWidget::Impl::DrawnNameRect(int index) const
{
    const GdkRectangle r = DrawnRect(index);
    if (self->viewType_ == FilerViewType::SizeBars) {
        // 28 is where DrawSizeBar starts the name, past the icon; the two have to change together.
        return {28, r.y, static_cast<int>(SizeBarNameWidth(r.width)) - 28, r.height};
    }
    // One line of at most 18 pixels, inset in the tile: a tile 40 x 30 gives 32 x 18, one 12 high
    // gives 8. The clamps keep tiny tiles from a negative size.
    return {r.x + 4, r.y + 2, std::max(0, r.width - 8), std::max(0, std::min(r.height - 4, 18))};
}

GdkRectangle TavixCanvasFilerWidget::Impl::DrawnRect(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries_.size()) {
        return {0, 0, 0, 0};
    }
    if (self->viewType_ == FilerViewType::SizeBars) {
        const int row = SizeBarRowHeight();
        return {0, index * row, gtk_widget_get_allocated_width(drawn), row};
    }
    // The tiles may be older than the entries, so the index is checked against both.
    return static_cast<std::size_t>(index) < tiles.size() ? tiles[static_cast<std::size_t>(index)]
                                                          : GdkRectangle{0, 0, 0, 0};
}

void TavixCanvasFilerWidget::Impl::DrawSizeBars(cairo_t* cr)
{
    const FilerStyle& style = look;
    const std::vector<FilerEntry>& entries = self->entries_;
    SetSource(cr, style.background);
    cairo_paint(cr);
    double clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    cairo_clip_extents(cr, &clipX0, &clipY0, &clipX1, &clipY1);
    const int row = SizeBarRowHeight();
    // Only rows touching the clip are drawn: with rows of 23, a clip from 100 to 250 gives rows 4
    // to 10.
    const int first = std::max(0, static_cast<int>(clipY0) / row);
    const int last = std::min(static_cast<int>(entries.size()) - 1, static_cast<int>(clipY1) / row);
    // Starts at 1 so that DrawSizeBar does not divide by zero in a list of empty files. It runs
    // over all entries, not just those in view, or the bars would change length while scrolling.
    std::uint64_t largest = 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        largest = std::max(largest, DrawnSize(static_cast<int>(i)).value_or(0));
    }
    std::vector<char> selected(entries.size(), 0);
    for (const int index : self->selectedIndices_) {
        if (index >= 0 && static_cast<std::size_t>(index) < entries.size()) {
            selected[static_cast<std::size_t>(index)] = 1;
        }
    }
    for (int i = first; i <= last; ++i) {
        DrawSizeBar(cr, i, selected[static_cast<std::size_t>(i)] != 0, largest);
    }
}

// One row: icon, name, a bar as long as the entry's share of the largest,
// its size. A faint (hidden or cut) entry's texts keep their contrast.
void TavixCanvasFilerWidget::Impl::DrawSizeBar(cairo_t* cr, int i, bool selected, std::uint64_t largest)
{
    const FilerStyle& style = look;
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(i)];
    const double width = gtk_widget_get_allocated_width(drawn);
    const int row = SizeBarRowHeight();
    const double y = static_cast<double>(i) * row;
    const double alpha = EntryAlpha(i);
    const Color under = selected ? style.selection : style.background;
    const Color text = EntryInk(i, style.text, under);
    const Color muted = EntryInk(i, style.mutedText, under);
    const double nameWidth = SizeBarNameWidth(width);
    const double sizeWidth = 84.0;
    const double barX = nameWidth + 8.0;
    // What lies between name and size: 600 wide has the name to 228, the bar from 236 and 272
    // long, and the size from 512. A narrow view gives zero, not a negative width.
    const double barWidth = std::max(0.0, width - barX - sizeWidth - 8.0);
    if (selected) {
        SetSource(cr, style.selection);
        cairo_rectangle(cr, 0, y, width, row);
        cairo_fill(cr);
    }
    if (GdkPixbuf* icon = RowIcon(i, 16)) {
        gdk_cairo_set_source_pixbuf(cr, icon, 6, y + (row - 16) / 2.0);
        cairo_paint_with_alpha(cr, alpha);
    }
    SetSource(cr, text);
    PangoLayout* name = TextLayout(drawn, style, entry.name, style.fontSize);
    DrawText(cr, name, 28, y, nameWidth - 28, row);
    g_object_unref(name);
    const std::optional<std::uint64_t> bytes = DrawnSize(i);
    SetSource(cr, muted);
    // Being measured: an ellipsis where the size comes.
    PangoLayout* size = TextLayout(drawn, style, bytes ? FormatFileSize(*bytes) : "\xE2\x80\xA6", style.headerFontSize);
    pango_layout_set_alignment(size, PANGO_ALIGN_RIGHT);
    DrawText(cr, size, width - sizeWidth - 4.0, y, sizeWidth, row);
    g_object_unref(size);
    // No track either, so a folder being measured does not look like one of zero bytes.
    if (!bytes) {
        return;
    }
    const double barHeight = std::max(4.0, row * 0.45);
    SetSource(cr, style.barTrack);
    cairo_rectangle(cr, barX, y + (row - barHeight) / 2.0, barWidth, barHeight);
    cairo_fill(cr);
    SetSource(cr, style.barFill, alpha);
    // `largest` covers this entry too, so the bar stays within its track: 50 of 200 bytes fill 68
    // of 272 pixels.
    cairo_rectangle(cr, barX, y + (row - barHeight) / 2.0,
                    barWidth * static_cast<double>(*bytes) / static_cast<double>(largest), barHeight);
    cairo_fill(cr);
}

std::string TavixCanvasFilerWidget::Impl::DrawnSizeText(int index)
{
    const std::optional<std::uint64_t> bytes = DrawnSize(index);
    if (self->viewType_ == FilerViewType::Treemap) {
        return FormatFileSize(bytes.value_or(0)); // a folder not measured yet: nothing in it so far
    }
    return bytes ? FormatFileSize(*bytes) : std::string();
}

void TavixCanvasFilerWidget::Impl::DrawTreemap(cairo_t* cr)
{
    const FilerStyle& style = look;
    const std::vector<FilerEntry>& entries = self->entries_;
    SetSource(cr, style.background);
    cairo_paint(cr);
    // Only a differing count is noticed here. Where sizes or the view change and the count stays,
    // LayoutTiles has to be called by whoever changed them.
    if (tiles.size() != entries.size()) {
        LayoutTiles();
    }
    std::vector<char> selected(entries.size(), 0);
    for (const int index : self->selectedIndices_) {
        if (index >= 0 && static_cast<std::size_t>(index) < entries.size()) {
            selected[static_cast<std::size_t>(index)] = 1;
        }
    }
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const GdkRectangle& r = tiles[i];
        if (r.width > 0 && r.height > 0) {
            DrawTile(cr, static_cast<int>(i), selected[i] != 0);
        }
    }
}

// A tile in its type's colour (a hidden entry's fainter), its name and size
// on it; the colour is the one the labels keep their contrast on, made
// darker or lighter where neither black nor white would.
void TavixCanvasFilerWidget::Impl::DrawTile(cairo_t* cr, int i, bool selected)
{
    const FilerStyle& style = look;
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(i)];
    const GdkRectangle& r = tiles[static_cast<std::size_t>(i)];
    const Color base = selected ? style.selection : ThemedColor(TileColor(entry), ColorRole::Surface);
    Color name = style.text;
    Color size = style.mutedText;
    // A hidden entry's colour is blended over the background first, so contrast is judged on the
    // colour really seen. The inks go in by address and are used below as they stand after this
    // call.
    const Color tile = SurfaceForLabels(ColorOver(base, entry.isHidden ? style.hiddenOpacity : 1.0, style.background),
                                        {&name, &size}, kLabelInkContrast);
    SetSource(cr, tile);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    SetSource(cr, selected ? style.barFill : style.tileBorder);
    cairo_set_line_width(cr, selected ? 2.0 : 1.0);
    // Cairo centres a line on its path; the half pixel puts a line one pixel wide on whole pixels
    // instead of blurring it over two.
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.width - 1.0, r.height - 1.0);
    cairo_stroke(cr);
    // Too small for a label: colour and border are all it gets. This return comes before the save,
    // so save and restore stay paired.
    if (r.width <= 36 || r.height <= 16) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    const GdkRectangle line = DrawnNameRect(i);
    SetSource(cr, name);
    PangoLayout* nameLayout = TextLayout(drawn, style, entry.name, style.headerFontSize);
    DrawText(cr, nameLayout, line.x, line.y, line.width, line.height);
    g_object_unref(nameLayout);
    // The size line starts 18 below the top and is 16 high, so it needs more than 34.
    if (r.height > 34) {
        // A size is shown whole or not at all ("6.... B" told nothing).
        PangoLayout* sizeLayout =
            TextLayout(drawn, style, DrawnSizeText(i), style.headerFontSize, PANGO_ELLIPSIZE_NONE);
        // Measured before DrawText gives the layout a width, so this is the text's full length.
        int sizeWidth = 0;
        pango_layout_get_pixel_size(sizeLayout, &sizeWidth, nullptr);
        if (sizeWidth <= line.width) {
            SetSource(cr, size);
            DrawText(cr, sizeLayout, line.x, r.y + 18, line.width, 16);
        }
        g_object_unref(sizeLayout);
    }
    cairo_restore(cr);
}

} // namespace TavixCanvas
