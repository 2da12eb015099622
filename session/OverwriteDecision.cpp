/*
 * The predicates and the answer text look a decision up in one table, and OnExistingOf builds on
 * the predicates. The global holds the run's current answer; the functions here work only on the
 * value passed in.
 */
#include "session/OverwriteDecision.h"

TOverwriteDecision OverwriteDecision = odOverwrite;

namespace {

enum class TAction { Skip, Overwrite, Resume };

struct TAnswerRow {
    TOverwriteDecision Decision;
    bool Asks;
    TAction Action;
    const char* Answer;
};

// RowOf falls back to the first row, so odCancel must stay there.
constexpr TAnswerRow kAnswers[] = {
    {odCancel, true, TAction::Skip, "Cancel"},
    {odCancelAll, false, TAction::Skip, "Cancel"},
    {odOverwrite, true, TAction::Overwrite, "Overwrite"},
    {odResume, true, TAction::Resume, "Resume"},
    {odOverwriteAll, false, TAction::Overwrite, "Overwrite"},
    {odResumeAll, false, TAction::Resume, "Resume"},
};

const TAnswerRow& RowOf(TOverwriteDecision decision)
{
    for (const TAnswerRow& row : kAnswers)
        if (row.Decision == decision)
            return row;
    return kAnswers[0];  // an unknown value skips and asks again
}

}  // namespace

bool OverwriteDecisionAsks(TOverwriteDecision decision)
{
    return RowOf(decision).Asks;
}

QString OverwriteAnswer(TOverwriteDecision decision)
{
    return QString::fromLatin1(RowOf(decision).Answer);
}

bool OverwriteDecisionSkips(TOverwriteDecision decision)
{
    return RowOf(decision).Action == TAction::Skip;
}

bool OverwriteDecisionResumes(TOverwriteDecision decision)
{
    return RowOf(decision).Action == TAction::Resume;
}

std::optional<TOnExisting> OnExistingOf(TOverwriteDecision decision)
{
    if (OverwriteDecisionSkips(decision))
        return std::nullopt;
    // Skips have returned above, so what does not resume overwrites: odResumeAll gives Resume,
    // odOverwriteAll gives Overwrite.
    return OverwriteDecisionResumes(decision) ? TOnExisting::Resume : TOnExisting::Overwrite;
}
