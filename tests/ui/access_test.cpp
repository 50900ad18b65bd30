// The layer's fields as a screen reader asks them over the accessibility bus
// (a small window of access_peer.cpp run as a process): each answer comes
// whole and the program prints no toolkit CRITICAL or WARNING line.
#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The program's first object with this role and name (a reference), or null.
AtspiAccessible* Find(pid_t pid, const std::string& role, const std::string& name)
{
    std::function<AtspiAccessible*(AtspiAccessible*, int)> walk = [&](AtspiAccessible* object,
                                                                      int depth) -> AtspiAccessible* {
        GError* e = nullptr;
        gchar* hasName = atspi_accessible_get_name(object, &e);
        g_clear_error(&e);
        gchar* hasRole = atspi_accessible_get_role_name(object, &e);
        g_clear_error(&e);
        const bool found = hasName && hasRole && name == hasName && role == hasRole;
        g_free(hasName);
        g_free(hasRole);
        if (found)
            return static_cast<AtspiAccessible*>(g_object_ref(object));
        const gint count = depth < 32 ? atspi_accessible_get_child_count(object, &e) : 0;
        g_clear_error(&e);
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &e);
            g_clear_error(&e);
            AtspiAccessible* in = child ? walk(child, depth + 1) : nullptr;
            if (child)
                g_object_unref(child);
            if (in)
                return in;
        }
        return nullptr;
    };
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* result = nullptr;
    GError* e = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop, &e);
    g_clear_error(&e);
    for (gint i = 0; i < apps && !result; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
        g_clear_error(&e);
        if (!app)
            continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, &e)) == pid)
            result = walk(app, 0);
        g_clear_error(&e);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

// "" when the program started and its window "Access peer" came; else what went wrong.
std::string StartPeer(tavix_test_ui::ScreenReaderSession& reader)
{
    return reader.Error().empty() ? reader.Started("Access peer") : reader.Error();
}

const std::vector<std::string> kEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};

// A tree view's cells (a row's, and its icon's and text's) asked for their
// column and row headers answer a list each, empty where the view has none.
TEST(LayerUnderAScreenReader, ACellAskedForItsHeadersAnswersAList)
{
    tavix_test_ui::App();
    tavix_test_ui::ScreenReaderSession reader(ACCESS_PEER_PROGRAM, {"cells"}, kEnvironment);
    ASSERT_EQ(StartPeer(reader), "");
    AtspiAccessible* cell = nullptr;
    ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return (cell = Find(reader.Pid(), "table cell", "Places")); }))
        << ::testing::PrintToString(reader.ReadTree());
    // The row's cell and its parts (its icon and its text, the one found).
    GError* e = nullptr;
    AtspiAccessible* row = atspi_accessible_get_parent(cell, &e);
    g_clear_error(&e);
    g_object_unref(cell);
    ASSERT_NE(row, nullptr);
    std::vector<AtspiAccessible*> cells{row};
    const gint parts = atspi_accessible_get_child_count(row, &e);
    g_clear_error(&e);
    for (gint i = 0; i < parts; ++i) {
        if (AtspiAccessible* part = atspi_accessible_get_child_at_index(row, i, &e))
            cells.push_back(part);
        g_clear_error(&e);
    }
    ASSERT_GE(cells.size(), 3u) << "the row's cell has no icon and text";
    using Ask = GPtrArray* (*)(AtspiTableCell*, GError**);
    const std::pair<const char*, Ask> asks[] = {{"column", atspi_table_cell_get_column_header_cells},
                                                {"row", atspi_table_cell_get_row_header_cells}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        AtspiTableCell* tableCell = atspi_accessible_get_table_cell(cells[i]);
        EXPECT_NE(tableCell, nullptr) << "part " << i << " has no table cell interface";
        for (const auto& [what, ask] : asks) {
            if (!tableCell)
                break;
            SCOPED_TRACE(std::string(what) + " headers of part " + std::to_string(i));
            GPtrArray* headers = ask(tableCell, &e);
            EXPECT_EQ(e, nullptr) << e->message;
            g_clear_error(&e);
            EXPECT_NE(headers, nullptr);
            // The view has no row headers; its column's header is GTK's to tell.
            if (!headers)
                continue;
            if (std::string(what) == "row") {
                EXPECT_EQ(headers->len, 0u);
            }
            g_ptr_array_unref(headers);
        }
        if (tableCell)
            g_object_unref(tableCell);
        g_object_unref(cells[i]);
    }
    EXPECT_EQ(reader.ToolkitWarnings(), "");
    EXPECT_EQ(reader.CloseAndWait("Access peer"), "");
}

// Two refused fields whose accessibles are of a class and its subclass (a
// plain button and the layer's): each tells all its states, its own and the
// refusal.
TEST(LayerUnderAScreenReader, RefusedFieldsOfAClassAndItsSubclassTellAllTheirStates)
{
    tavix_test_ui::App();
    tavix_test_ui::ScreenReaderSession reader(ACCESS_PEER_PROGRAM, {"refused"}, kEnvironment);
    ASSERT_EQ(StartPeer(reader), "");
    struct Case {
        std::string role;
        std::string name;
        std::vector<AtspiStateType> states;
    };
    const Case cases[] = {
        {"push button", "Plain field", {ATSPI_STATE_INVALID_ENTRY, ATSPI_STATE_FOCUSABLE, ATSPI_STATE_ENABLED}},
        {"toggle button",
         "Toggled field",
         {ATSPI_STATE_INVALID_ENTRY, ATSPI_STATE_CHECKED, ATSPI_STATE_PRESSED, ATSPI_STATE_FOCUSABLE,
          ATSPI_STATE_ENABLED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtspiAccessible* field = nullptr;
        ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return (field = Find(reader.Pid(), c.role, c.name)); }))
            << reader.Output();
        atspi_accessible_clear_cache(field);
        AtspiStateSet* states = atspi_accessible_get_state_set(field);
        ASSERT_NE(states, nullptr);
        for (AtspiStateType state : c.states)
            EXPECT_TRUE(atspi_state_set_contains(states, state)) << "state " << state;
        g_object_unref(states);
        g_object_unref(field);
    }
    EXPECT_EQ(reader.CloseAndWait("Access peer"), "") << reader.Output();
}

// Fields whose labels were destroyed tell no relation to them (not one
// without targets), and reading them prints nothing.
TEST(LayerUnderAScreenReader, AFieldWhoseLabelWentTellsNoRelationToIt)
{
    tavix_test_ui::App();
    tavix_test_ui::ScreenReaderSession reader(ACCESS_PEER_PROGRAM, {"label-gone"}, kEnvironment);
    ASSERT_EQ(StartPeer(reader), "");
    // The relations made while the labels are there.
    const std::vector<std::string> before = reader.ReadTree();
    ASSERT_TRUE(tavix_test_ui::TreeHas(before, "label 'Network'")) << ::testing::PrintToString(before);
    ASSERT_TRUE(reader.DoAction("push button", "Drop labels", "click")) << reader.Output();
    ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return !reader.Has("label", "Network"); })) << "the labels stay";
    for (const auto& [role, name] : {std::pair<std::string, std::string>{"text", "Name"},
                                     std::pair<std::string, std::string>{"combo box", "Network"}}) {
        SCOPED_TRACE(name);
        AtspiAccessible* field = Find(reader.Pid(), role, name);
        ASSERT_NE(field, nullptr) << ::testing::PrintToString(reader.ReadTree());
        atspi_accessible_clear_cache(field);
        GError* e = nullptr;
        GArray* relations = atspi_accessible_get_relation_set(field, &e);
        EXPECT_EQ(e, nullptr) << e->message;
        g_clear_error(&e);
        ASSERT_NE(relations, nullptr);
        for (guint i = 0; i < relations->len; ++i) {
            AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
            EXPECT_NE(atspi_relation_get_relation_type(relation), ATSPI_RELATION_LABELLED_BY)
                << atspi_relation_get_n_targets(relation) << " targets";
            EXPECT_GT(atspi_relation_get_n_targets(relation), 0) << atspi_relation_get_relation_type(relation);
            g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
        g_object_unref(field);
    }
    reader.ReadTree();
    EXPECT_EQ(reader.CloseAndWait("Access peer"), "");
}

} // namespace
