// CommandReport: what every user command returns, whichever it is.
//
// The command has already told the user what happened through its CommandUi (one message per
// command); the report says the same to its caller, so that the window can update what it
// shows and tessavant-bench and the tests can check it. GUI-free.
#pragma once

#include <string>
#include <vector>

struct CommandReport {
    enum class Outcome {
        NotRun,      // nothing to do (no image, no result, no body model): nothing changed
        Done,        // the command did all it was asked
        PartlyDone,  // some of its work failed (named in message); the rest is done
        Declined,    // the user answered no to a question: nothing changed
        Cancelled,   // the user stopped it; what stays done is the command's to say
        Refused,     // a check or a computation step failed: nothing written or changed
        Failed,      // a runtime failure (named in message); work done before it stays
    };
    Outcome outcome = Outcome::NotRun;
    std::string message;                // what the user was told, or ""
    std::vector<std::string> warnings;  // warnings besides the message (e.g. images left out)

    bool Done() const { return outcome == Outcome::Done; }
};
