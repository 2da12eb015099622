// What to do with an upload whose target already exists, and the decision that can be
// given once for every later existing target of the run. Both faces answer with these
// values; only the engine's question itself is in words.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>
#include <optional>

enum TOverwriteDecision {
    odCancel = 0,        // skip this file
    odCancelAll = 1,     // skip this and every later existing target
    odOverwrite = 2,
    odResume = 3,
    odOverwriteAll = 4,
    odResumeAll = 5,
};

// The last answer, kept for the rest of the run; starts with a value that asks.
extern TOverwriteDecision OverwriteDecision;

// True while the decision still asks at the next existing target.
bool OverwriteDecisionAsks(TOverwriteDecision decision);
// The answer the upload understands: "Overwrite", "Resume" or "Cancel".
QString OverwriteAnswer(TOverwriteDecision decision);
// True for the decisions that skip the file.
bool OverwriteDecisionSkips(TOverwriteDecision decision);
// True for the decisions that resume the file.
bool OverwriteDecisionResumes(TOverwriteDecision decision);
// What a store does with an existing target under the decision: nullopt to keep it.
std::optional<TOnExisting> OnExistingOf(TOverwriteDecision decision);
