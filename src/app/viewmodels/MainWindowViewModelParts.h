/*
 * Gathers in one struct the pointers through which the view model's source files hand work to the
 * objects that do it. The classes are only declared here, so a source file that calls into a part
 * must include that part's own header as well.
 */
#pragma once

#include "app/viewmodels/MainWindowViewModel.h"

namespace qb {

class CommandBarModel;
class EntryContextMenuBuilder;
class FavoritePlaces;
class NetworkShares;
class PanelArchives;
class PanelNavigation;
class PanelPair;
class PanelSavedItems;
class RemotePanels;
class StartupRestore;
class StatusLine;
class VolumeMenuFlow;
class CommandRegistry;
class FlowControllers;
class WindowDragDrop;
class WindowPreferences;
class WindowConfiguration;
class RuntimeSettings;

// The parts of a main window, each a child of its view model and reached through
// MainWindowViewModel::parts(); they call each other directly.
struct MainWindowViewModel::Parts {
    // Each pointer is null until it is assigned, and the struct deletes nothing itself. A part
    // must be set before a call goes through it; applyImportedSettingsAsync tests savedItems for
    // that reason.
    WindowConfiguration* configuration = nullptr;
    RuntimeSettings* runtimeSettings = nullptr;
    StatusLine* status = nullptr;
    WindowPreferences* preferences = nullptr;
    PanelPair* panels = nullptr;
    CommandBarModel* commandBar = nullptr;
    CommandRegistry* commands = nullptr;
    FlowControllers* controllers = nullptr;
    PanelNavigation* navigation = nullptr;
    NetworkShares* networkShares = nullptr;
    FavoritePlaces* favorites = nullptr;
    StartupRestore* startup = nullptr;
    WindowDragDrop* dragDrop = nullptr;
    EntryContextMenuBuilder* contextMenu = nullptr;
    PanelArchives* archives = nullptr;
    RemotePanels* remotes = nullptr;
    PanelSavedItems* savedItems = nullptr;
    VolumeMenuFlow* volumes = nullptr;
};

} // namespace qb
