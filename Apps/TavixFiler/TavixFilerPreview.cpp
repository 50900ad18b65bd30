// The split layout (tree, tabs, preview) and the preview pane that shows one
// selected media file beside the list.
#include "TavixFilerWindow.h"

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

// Width from the last layout, cut to whole pixels. A null pane gives 0, which the callers take as
// "not known" and then leave the pane sizes to the weights.
int PaneWidth(const std::shared_ptr<TavixCanvasContainer>& pane)
{
    return pane ? static_cast<int>(pane->GetBounds().width) : 0;
}

// The panes' widths are read from the last layout: bring it up to date first
// (a selection may change twice before the next frame).
void LayOutNow(const std::shared_ptr<TavixCanvasWindowBase>& window)
{
    if (window)
        window->UpdateLayout();
}

} // namespace

// Builds only two panes: index 0 is the tree and index 1 the lists. UpdatePreviewPane relies on
// these indices and adds the preview as a third pane when a file calls for it, so here the viewer
// only gets its flex settings.
void TavixFilerWindow::BuildSplitLayout()
{
    contentBox = MakeLayoutBox("tfl-content");
    contentBox->SetFlexDirection(2);
    contentBox->SetFlexAlignItems(3);
    contentBox->SetFlexGrow(1);
    contentBox->SetFlexShrink(1);
    contentBox->SetAlignSelf(4);

    splitPane =
        std::make_shared<TavixCanvasSplitPane>("tfl-split", -1.0f, -1.0f, -1.0f, -1.0f, SplitOrientation::Horizontal);
    splitPane->SetFlexGrow(1);
    splitPane->SetFlexShrink(1);
    splitPane->SetAlignSelf(4);

    auto treePane = splitPane->AddPane(1.0);
    splitPane->SetPaneMinSize(0, 170);
    treePane->SetFlexDirection(2);
    treePane->SetFlexAlignItems(3);
    folderTree->SetFlexGrow(1);
    folderTree->SetFlexShrink(1);
    folderTree->SetAlignSelf(4);
    treePane->AddChild(folderTree);

    auto listsPane = splitPane->AddPane(2.7);
    splitPane->SetPaneMinSize(1, 360);
    listsPane->SetFlexDirection(2);
    listsPane->SetFlexAlignItems(3);
    listsPane->AddChild(tabContainer);

    preview->SetFlexGrow(1);
    preview->SetFlexShrink(1);
    preview->SetAlignSelf(4);

    contentBox->AddChild(splitPane);
    window->AddChild(contentBox);
}

std::string TavixFilerWindow::PreviewablePathForSelection() const
{
    if (!activeFiler || activeFiler->GetSelectedIndices().size() != 1)
        return {};
    const int index = activeFiler->GetSelectedIndices().front();
    // The index must fit the current entries, else the access below would read outside the vector.
    if (index < 0 || static_cast<std::size_t>(index) >= activeFiler->GetEntries().size())
        return {};
    const FilerEntry& entry = activeFiler->GetEntries()[static_cast<std::size_t>(index)];
    if (entry.isDirectory || !TavixCanvasMediaViewer::IsSupportedMedia(entry.path))
        return {};
    return entry.path;
}

// Brings the pane in line with the switch and the selection: a path opens the pane or changes its
// file, an empty path closes it. Calling it again with nothing changed has no effect.
void TavixFilerWindow::UpdatePreviewPane()
{
    if (!splitPane || !preview)
        return;
    const std::string path = previewEnabled ? PreviewablePathForSelection() : std::string();
    if (!path.empty()) {
        if (!previewPaneShown) {
            // Both widths must be measured before AddPane, because the new pane changes how the
            // space is shared out.
            LayOutNow(window);
            const int treeWidth = PaneWidth(splitPane->GetPane(0));
            const int listsWidth = PaneWidth(splitPane->GetPane(1));
            previewPaneShown = true;
            previewPane = splitPane->AddPane(1.4);
            splitPane->SetPaneMinSize(splitPane->GetPaneCount() - 1, 260);
            previewPane->SetFlexDirection(2);
            previewPane->SetFlexAlignItems(3);
            previewPane->AddChild(preview);
            if (treeWidth > 0 && listsWidth > 0) {
                const int splitter = splitPane->EffectiveSplitterThickness();
                const int width = PreviewPaneWidthFor(listsWidth, splitter, previewPaneWidth);
                // The preview's room comes out of the lists alone and the tree keeps its width.
                // With lists of 900, a splitter of 6 and a remembered width of 300, the lists get
                // 594.
                if (width > 0)
                    splitPane->SetPaneSizes({treeWidth, listsWidth - splitter - width, width});
            }
            if (activeFiler)
                activeFiler->EnsureSelectionVisible();
        }
        // Another update for the same file must not open it again.
        if (preview->GetCurrentPath() != path)
            preview->OpenFile(path);
        return;
    }
    if (!previewPaneShown)
        return;
    previewPaneShown = false;
    LayOutNow(window);
    const int treeWidth = PaneWidth(splitPane->GetPane(0));
    const int listsWidth = PaneWidth(splitPane->GetPane(1));
    const int width = PaneWidth(previewPane);
    // A pane without a measured width leaves the remembered one as it was.
    if (width > 0)
        previewPaneWidth = width;
    preview->StopPlayback();
    // The viewer is taken out before its pane goes, since the same object is added to a new pane
    // next time.
    previewPane->RemoveChild(preview.get());
    splitPane->RemovePane(previewPane);
    previewPane.reset();
    // The reverse of opening: 594 + 6 + 300 gives the lists their 900 back.
    if (treeWidth > 0 && listsWidth > 0 && width > 0)
        splitPane->SetPaneSizes({treeWidth, listsWidth + splitPane->EffectiveSplitterThickness() + width});
}

void TavixFilerWindow::SetPreviewEnabled(bool enabled)
{
    if (enabled == previewEnabled)
        return;
    // Set before the calls below, which both read it.
    previewEnabled = enabled;
    StyleToggleButton(previewButton.get(), enabled);
    ApplyPreviewSelectionPolicy();
    UpdatePreviewPane();
}

// Reaches only the tabs present at the time of the call.
void TavixFilerWindow::ApplyPreviewSelectionPolicy()
{
    for (const auto& tab : tabStates) {
        if (tab->filer)
            tab->filer->previewSelectionPolicy = previewEnabled;
    }
}

} // namespace TavixFiler
