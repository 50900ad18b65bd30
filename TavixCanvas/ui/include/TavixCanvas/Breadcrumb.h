// A path as a row of clickable parts (GTK buttons) with separators; when the
// row is too narrow the leading parts give way so the last ones stay visible.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

struct TAVIXCANVAS_UI_API BreadcrumbStyle {
    float fontSize = 10.0f; // points
    Color text{40, 40, 44, 255};
    Color currentText{20, 20, 24, 255}; // the last part
    Color separatorColor{140, 140, 148, 255};
    Color hoverBackground{0, 0, 0, 18};
    std::string separator = "/";
    float itemPadding = 4.0f; // left and right of each part
    float cornerRadius = 4.0f;
    bool boldCurrent = true;

    // Arrows between the parts.
    static BreadcrumbStyle Arrow();
    // Slashes between the parts (the default).
    static BreadcrumbStyle Slash() { return {}; }
};

struct BreadcrumbItem {
    std::string text;
    std::string value; // what the part stands for (a folder path)
};

class TAVIXCANVAS_UI_API TavixCanvasBreadcrumb : public TavixCanvasUIElement {
public:
    TavixCanvasBreadcrumb(const std::string& id, float x, float y, float width, float height);

    void SetItems(const std::vector<BreadcrumbItem>& items);
    const std::vector<BreadcrumbItem>& GetItems() const { return items_; }
    void SetStyle(const BreadcrumbStyle& style);
    const BreadcrumbStyle& GetStyle() const { return style_; }

    std::function<void(int index, const BreadcrumbItem& item)> onItemClicked;

    // Clicks part `index` as the user does; false when there is none.
    bool ClickItem(int index);
    GtkWidget* GetItemWidget(int index) const;

protected:
    void ThemeChanged() override;

private:
    void Rebuild();
    std::vector<BreadcrumbItem> items_;
    std::vector<GtkWidget*> buttons_;
    BreadcrumbStyle style_;
    GtkWidget* row_ = nullptr;
};

struct FolderBreadcrumbOptions {
    std::string rootText = "Computer"; // the first part, standing for the file-system root
    bool showRoot = true; // begin with the root part
    bool navigateToCurrent = true; // the last part (the folder itself) navigates too
};

// Fills the breadcrumb with the parts of a folder path (each part's value is
// the path up to it) and calls onNavigate with the path of a clicked part.
TAVIXCANVAS_UI_API void BuildFolderBreadcrumb(TavixCanvasBreadcrumb* breadcrumb, const std::string& path,
                                              std::function<void(const std::string&)> onNavigate,
                                              const FolderBreadcrumbOptions& options = {});
inline void BuildFolderBreadcrumb(const std::shared_ptr<TavixCanvasBreadcrumb>& breadcrumb, const std::string& path,
                                  std::function<void(const std::string&)> onNavigate,
                                  const FolderBreadcrumbOptions& options = {})
{
    BuildFolderBreadcrumb(breadcrumb.get(), path, std::move(onNavigate), options);
}

} // namespace TavixCanvas
