// The simple widgets of the desktop layer, one header each. Each is an element
// with one GTK widget; callbacks run on the UI thread and may remove their own
// element.
#pragma once

#include "TavixCanvas/Badge.h"
#include "TavixCanvas/Button.h"
#include "TavixCanvas/Checkbox.h"
#include "TavixCanvas/Chip.h"
#include "TavixCanvas/DatePicker.h"
#include "TavixCanvas/Dropdown.h"
#include "TavixCanvas/Label.h"
#include "TavixCanvas/ProgressBar.h"
#include "TavixCanvas/Radio.h"
#include "TavixCanvas/TextArea.h"
#include "TavixCanvas/TextInput.h"
