// CommandUi: the one way a GUI-free command asks the user something or tells the user something.
//
// The user's commands (commands/: match, merge, the two saves, the video tracking) run
// on the GUI thread and never open a window themselves. Whatever they need from the user goes
// through a CommandUi the caller hands them:
//   Tell            a message box (text, caption, icon)
//   Ask             a yes / no question
//   ChooseSaveFile  a save-file dialog
//   Progress        the progress of a long loop, with the user's answer whether to go on
//   KeepAnswering   the window kept answering while a command waits for its workers
//   ShowMatched     the display step after a match of one image (select its row, repaint)
//   NamesImagesInMessages  whether messages about one image say which one first
// The main window implements it with message boxes, a file dialog and a wxProgressDialog;
// tessavant-bench with its standard streams and its command line; the tests with recorded
// answers. Texts and captions are UTF-8.
#pragma once

#include <string>

class CommandUi {
public:
    // The icon of a message.
    enum class Severity { Information, Warning, Error };

    virtual ~CommandUi() = default;

    // Shows text to the user under caption with an OK button and the severity's icon, and
    // returns when the user has read it (a modal message box, centred on the screen).
    virtual void Tell(const std::string& text, const std::string& caption, Severity severity) = 0;

    // Asks a yes / no question (text, caption); true = yes.
    virtual bool Ask(const std::string& text, const std::string& caption) = 0;

    // A save-file dialog: title, proposed file name (may be empty), wildcard in the toolkit's
    // "label|pattern" form; confirmOverwrite: the dialog itself asks before an existing file is
    // chosen. Returns the chosen full path, or "" when the user cancelled.
    virtual std::string ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                       const std::string& wildcard, bool confirmOverwrite) = 0;

    // Progress of a long command: `done` steps of `total` finished (total <= 0: the number of
    // steps is not known beforehand), text says what runs now. Called before each step (per
    // image, per stage, per video frame) and keeps the window answering. Returns false when the
    // user asked to stop: the command stops before its next step (each command says what stays
    // done). The command does not close the progress display; its caller does when it returns.
    virtual bool Progress(int done, int total, const std::string& text) = 0;

    // Keeps the window answering while a command waits for work on other threads, showing the
    // progress of the last Progress call. Returns false when the user asked to stop (as
    // Progress does). Does nothing and returns true unless overridden.
    virtual bool KeepAnswering() { return true; }

    // The display step after "Match Current", "Regenerate Texture" and each re-bake of
    // "Calculate Merge" made the face of image `index`: the main window selects its row,
    // repaints the image strip and shows the current texture. Does nothing unless overridden.
    virtual void ShowMatched(int index) { (void)index; }

    // Whether what a command has to say about one image (the match's texts such as "There is
    // no face here", its runtime failure, the merge's refusal of an unmatched image 0) starts
    // with the image's row and file: "Row 2, beach.jpg: There is no face here"
    // (commands/match_commands.h ImageMessageLabel). The main window shows the messages of a
    // whole command together, where a bare text does not say which row to fix. False unless
    // overridden: the messages are the texts alone.
    virtual bool NamesImagesInMessages() const { return false; }
};
