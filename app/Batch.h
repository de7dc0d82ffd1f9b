// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One batch run without a window: the main window, never shown, is driven
// as a user would drive it, so the run is the window's own, with the same
// list order and the same files written; each box's text is printed.

class TForm1;

namespace pixalune {

struct CommandLine;

// The folders the command line names, each as if chosen in its dialog; an
// empty name is no choice at all, as after a cancelled dialog. False when
// one was refused (its box has been shown).
bool takeFolderArguments(TForm1 &form, const CommandLine &line);

// The window's start with what the command line names: its folders taken
// as above, or, where it named items the window cannot take, none of them
// and the program's message box saying why. False when anything was
// refused.
bool startWindowWith(TForm1 &form, const CommandLine &line);

enum BatchExit : int {
    kClosingCount = 0,   // the run ended with its closing count
    kErrorBox = 1,       // an error box ended it
    kBadArguments = 2,   // nothing was run
    kFolderRefused = 3,  // a folder was refused, or a folder test stopped the run
};

// The run a --batch command line asks for; its exit status. With
// showWindow the window is shown during the run (offscreen, for the
// benchmark's driver).
int runBatch(const CommandLine &line, bool showWindow = false);

} // namespace pixalune
