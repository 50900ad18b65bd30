// A date field with a calendar.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <functional>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct TCDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;
    bool operator==(const TCDate&) const = default;
};

// A date field that opens a calendar (GtkMenuButton with a GtkCalendar).
class TAVIXCANVAS_UI_API TavixCanvasDatePicker : public TavixCanvasUIElement {
public:
    TavixCanvasDatePicker(const std::string& id, float x, float y, float width, float height);
    // Dates outside the calendar (month not 1-12, day not in the month) are refused.
    bool SetSelectedDate(const TCDate& date, bool notify = true);
    TCDate GetSelectedDate() const { return date_; }
    std::function<void(const TCDate&)> onDateChanged;

    GtkWidget* GetCalendar() const { return calendar_; }
    // Picks a day in the calendar as the user does.
    bool PickDate(const TCDate& date);

private:
    void ShowDate();

    TCDate date_;
    GtkWidget* label_ = nullptr;
    GtkWidget* calendar_ = nullptr;
    GtkWidget* popover_ = nullptr;
    int quiet_ = 0;
};

} // namespace TavixCanvas
