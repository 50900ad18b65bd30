// A date field with a calendar.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <functional>
#include <memory>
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

// A date field that opens a calendar (GtkMenuButton with a GtkCalendar). In
// the open calendar the arrows move the chosen day (Up and Down by a week,
// Page Up and Page Down by a month, across months), and Return or Space closes
// it on that day; while it is open its keys stay its own, so a dialog's Return
// or Escape does not act. The chosen date is the field's accessible
// description.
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
    // The calendar's keys; true when the key was used.
    bool CalendarKey(unsigned keyval, unsigned state);
    void CalendarShown(bool shown);

    TCDate date_;
    GtkWidget* label_ = nullptr;
    GtkWidget* calendar_ = nullptr;
    GtkWidget* popover_ = nullptr;
    int quiet_ = 0;
    std::weak_ptr<TavixCanvasWindowBase> popupWindow_; // while the calendar is open
};

} // namespace TavixCanvas
