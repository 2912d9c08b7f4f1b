// The main window as the tests see it: a CommandUi that answers from a script and records every
// call in order, so a test can check the messages, captions, questions and their order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/command_ui.h"

namespace testsupport {

class RecordingUi : public CommandUi {
public:
    // One message of Tell.
    struct Told {
        std::string text;
        std::string caption;
        Severity severity = Severity::Information;
    };
    // One save-file dialog.
    struct SaveQuestion {
        std::string title;
        std::string defaultName;
        std::string wildcard;
        bool confirmOverwrite = false;
    };
    // One Progress call.
    struct Step {
        int done = 0;
        int total = 0;
        std::string text;
    };

    // The script.
    bool answer = true;                            // what Ask answers
    std::string savePath;                          // what ChooseSaveFile answers; "" = cancelled
    int stopAtProgress = -1;                       // Progress call number (0-based) that answers "stop"; -1 none
    std::function<void()> onAsk;                   // runs inside Ask, while the question is open
    std::function<void()> onSave;                  // runs inside ChooseSaveFile
    std::function<void(int index)> onShowMatched;  // runs inside ShowMatched
    bool namesImages = false;                      // what NamesImagesInMessages answers

    // The record.
    std::vector<Told> told;
    std::vector<std::pair<std::string, std::string>> asked;  // text, caption
    std::vector<SaveQuestion> saveQuestions;
    std::vector<Step> progress;
    std::vector<int> shown;          // indices given to ShowMatched
    std::vector<std::string> calls;  // every call in order: "tell <text>", "ask <text>",
                                     // "save <title>", "progress <done>/<total> <text>", "shown <i>"

    void Tell(const std::string& text, const std::string& caption, Severity severity) override
    {
        told.push_back({text, caption, severity});
        calls.push_back("tell " + text);
    }
    bool Ask(const std::string& text, const std::string& caption) override
    {
        asked.emplace_back(text, caption);
        calls.push_back("ask " + text);
        if (onAsk)
            onAsk();
        return answer;
    }
    std::string ChooseSaveFile(const std::string& title, const std::string& defaultName, const std::string& wildcard,
                               bool confirmOverwrite) override
    {
        saveQuestions.push_back({title, defaultName, wildcard, confirmOverwrite});
        calls.push_back("save " + title);
        if (onSave)
            onSave();
        return savePath;
    }
    bool NamesImagesInMessages() const override { return namesImages; }
    bool Progress(int done, int total, const std::string& text) override
    {
        const bool go = static_cast<int>(progress.size()) != stopAtProgress;
        progress.push_back({done, total, text});
        calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total) + " " + text);
        return go;
    }
    void ShowMatched(int index) override
    {
        shown.push_back(index);
        calls.push_back("shown " + std::to_string(index));
        if (onShowMatched)
            onShowMatched(index);
    }

    // The names the save dialogs proposed, in order.
    std::vector<std::string> DefaultNames() const
    {
        std::vector<std::string> names;
        for (const SaveQuestion& q : saveQuestions)
            names.push_back(q.defaultName);
        return names;
    }

    // The texts told, in order.
    std::vector<std::string> TextsTold() const
    {
        std::vector<std::string> texts;
        for (const Told& t : told)
            texts.push_back(t.text);
        return texts;
    }
};

}  // namespace testsupport
