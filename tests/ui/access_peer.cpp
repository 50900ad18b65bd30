// A small window of the layer's fields for the screen reader tests
// (access_test.cpp), run as a program of its own. Its one argument picks what
// the window holds:
//   cells       a tree view of two rows;
//   refused     two refused fields, a toggled button of the layer and a plain
//               GTK button (its accessible's class is the parent of the
//               layer's button's), their message shown;
//   label-gone  a text field and a drop-down named by labels, and a button
//               "Drop labels" that destroys the labels.
// The window "Access peer" ends the program when closed (or on SIGTERM).
#include "TavixCanvas/TavixCanvasUI.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

namespace {

namespace T = TavixCanvas;

// A field that is a plain GtkButton.

class PlainButton : public T::TavixCanvasUIElement {
public:
    PlainButton(const std::string& id, const std::string& text) : T::TavixCanvasUIElement(id, -1, -1, 160, 32)
    {
        AttachWidget(gtk_button_new_with_label(text.c_str()));
    }
};

void FillCells(T::TavixCanvasContainer& root)
{
    auto tree = std::make_shared<T::TavixCanvasTreeView>("tree", -1, -1, 300, 120);
    root.AddChild(tree);
    const auto node = [](const std::string& id, const std::string& text) {
        T::TreeNodeData data;
        data.id = id;
        data.text = text;
        return data;
    };
    tree->SetRootNode(node("places", "Places"));
    tree->AddNode("places", node("alpha", "Alpha"));
    tree->AddNode("places", node("beta", "Beta"));
}

void FillRefused(T::TavixCanvasContainer& root)
{
    auto message = std::make_shared<T::TavixCanvasLabel>("message", -1, -1, 300, 24, "Not accepted");
    auto toggled = std::make_shared<T::TavixCanvasButton>("toggled", -1, -1, 160, 32, "Toggled field");
    auto plain = std::make_shared<PlainButton>("plain", "Plain field");
    root.AddChild(message);
    root.AddChild(toggled);
    root.AddChild(plain);
    toggled->SetToggled(true);
    toggled->SetInvalid(message.get());
    plain->SetInvalid(message.get());
}

void FillLabelGone(T::TavixCanvasContainer& root)
{
    auto nameLabel = std::make_shared<T::TavixCanvasLabel>("name-label", -1, -1, 300, 24, "Name");
    auto name = std::make_shared<T::TavixCanvasTextInput>("name", -1, -1, 300, 32);
    auto networkLabel = std::make_shared<T::TavixCanvasLabel>("network-label", -1, -1, 300, 24, "Network");
    auto network = std::make_shared<T::TavixCanvasDropdown>("network", -1, -1, 300, 32);
    network->AddItem("First");
    network->AddItem("Second");
    auto drop = std::make_shared<T::TavixCanvasButton>("drop", -1, -1, 160, 32, "Drop labels");
    root.AddChild(nameLabel);
    root.AddChild(name);
    root.AddChild(networkLabel);
    root.AddChild(network);
    root.AddChild(drop);
    name->SetLabelledBy(*nameLabel);
    network->SetLabelledBy(*networkLabel);
    // The root holds the labels alone: removed, they are destroyed.
    T::TavixCanvasContainer* shown = &root;
    drop->onClick = [shown, n = nameLabel.get(), w = networkLabel.get()] {
        shown->RemoveChild(n);
        shown->RemoveChild(w);
    };
}

} // namespace

int main(int argc, char** argv)
{
    const std::string scene = argc > 1 ? argv[1] : "";
    T::TavixCanvasWindowsApplication application;
    if (!application.Initialize("AccessPeer")) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    T::WindowConfig config;
    config.title = "Access peer";
    config.width = 400;
    config.height = 300;
    auto window = T::CreateWindow(config);
    if (!window) {
        std::fprintf(stderr, "no window\n");
        return 2;
    }
    auto root = window->GetRootContainer();
    root->SetFlexDirection(2);
    if (scene == "cells") {
        FillCells(*root);
    } else if (scene == "refused") {
        FillRefused(*root);
    } else if (scene == "label-gone") {
        FillLabelGone(*root);
    } else {
        std::fprintf(stderr, "unknown scene '%s'\n", scene.c_str());
        return 2;
    }
    window->Show();
    struct Term {
        T::TavixCanvasWindowBase* window;
        T::TavixCanvasWindowsApplication* app;
    } term{window.get(), &application};
    const guint source = g_unix_signal_add(
        SIGTERM,
        +[](gpointer data) -> gboolean {
            auto* asked = static_cast<Term*>(data);
            asked->window->Close();
            asked->app->Quit();
            return G_SOURCE_REMOVE;
        },
        &term);
    application.Run();
    // Removed by the loop when it ran; else still there.
    if (GSource* left = g_main_context_find_source_by_id(nullptr, source))
        g_source_destroy(left);
    return 0;
}
