/*
 * Reduces two inputs, the closing button and the chosen radio button, to one decision about an
 * upload whose target exists. The choice travels as a number: a radio button switched on copies
 * its Tag property to the group box, and DecisionFor looks that number up in the row of the
 * closing button. AskOverwrite fills in the texts first, then widens the fixed-size form to hold
 * them, and only then asks.
 */
#include "window/uOverwritePrompt.h"

#include "ui_uOverwritePrompt.h"
#include "window/OpenQuestions.h"

#include <QStyle>

namespace {

// One closing result with its decision for each selection; ByTag is indexed by the tag minus 1.
struct TDecisionRow {
    int Result;
    TOverwriteDecision ByTag[3];  // tag 1 overwrite, 2 resume, 3 cancel
};

// ResultAll with tag 2 gives odResumeAll, but with tag 3 it gives plain odCancel: only the
// ResultAbort row yields odCancelAll.
constexpr TDecisionRow kDecisions[] = {
    {TfrmOverwritePrompt::ResultOk, {odOverwrite, odResume, odCancel}},
    {TfrmOverwritePrompt::ResultAll, {odOverwriteAll, odResumeAll, odCancel}},
    {TfrmOverwritePrompt::ResultAbort, {odCancelAll, odCancelAll, odCancelAll}},
    {TfrmOverwritePrompt::ResultCancel, {odCancel, odCancel, odCancel}},
};

}  // namespace

TfrmOverwritePrompt::TfrmOverwritePrompt(QWidget* parent)
    : QDialog(parent), ui(new Ui::frmOverwritePrompt)
{
    ui->setupUi(this);
    setFixedSize(size());
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(25, 25));
    for (QRadioButton* choice : {ui->cbxOverwrite, ui->cbxResume, ui->cbxCancel})
        connect(choice, &QRadioButton::toggled, this, [this, choice](bool on) {
            // A changed choice toggles two buttons; the one going off must not write its tag.
            if (on)
                cbxOverwriteClick(choice);
        });
    // done() carries the results beyond accept and reject, 10 and 11; Esc rejects, which equals
    // ResultCancel.
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { done(ResultAll); });
    connect(ui->BitBtn2, &QPushButton::clicked, this, [this] { done(ResultOk); });
    connect(ui->BitBtn3, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    connect(ui->BitBtn4, &QPushButton::clicked, this, [this] { done(ResultAbort); });
}

TfrmOverwritePrompt::~TfrmOverwritePrompt()
{
    delete ui;
}

// Takes the largest shortfall as the growth for all: if a radio button lacks 35 pixels, the group
// box 20 and the facts label 12, everything grows by 35. The texts must be set before the call.
void TfrmOverwritePrompt::WidenForTexts()
{
    // A long file name must not be cut off: the prompt grows by what the widest text lacks.
    int lacking = 0;
    for (QRadioButton* choice : {ui->cbxOverwrite, ui->cbxResume, ui->cbxCancel})
        lacking = qMax(lacking, choice->sizeHint().width() - choice->width());
    lacking = qMax(lacking, ui->gbxSelection->minimumSizeHint().width() - ui->gbxSelection->width());
    lacking = qMax(lacking, ui->lblFacts->sizeHint().width() - ui->lblFacts->width());
    if (lacking <= 0)
        return;
    for (QWidget* grows : std::initializer_list<QWidget*>{ui->cbxOverwrite, ui->cbxResume, ui->cbxCancel,
                                                          ui->Label1, ui->gbxSelection, ui->lblFacts, ui->Panel1})
        grows->resize(grows->width() + lacking, grows->height());
    // Fixed anew, because a plain resize would be held to the size set in the constructor.
    setFixedSize(width() + lacking, height());
}

void TfrmOverwritePrompt::cbxOverwriteClick(QObject* Sender)
{
    ui->gbxSelection->setProperty("Tag", Sender->property("Tag"));
}

TOverwriteDecision DecisionFor(int result, int tag)
{
    // A tag outside 1 to 3 takes the nearest column: 0, which a missing property converts to,
    // counts as overwrite, and 7 as cancel.
    const int column = qBound(1, tag, 3) - 1;
    for (const TDecisionRow& row : kDecisions)
        if (row.Result == result)
            return row.ByTag[column];
    return odCancel;
}

void AskOverwrite(TOpenQuestions& questions, const TExistingTarget& target, QWidget* parent,
                  TAnswerTo<TOverwriteDecision> answer)
{
    auto* prompt = new TfrmOverwritePrompt(parent);
    const QString name = target.local.name;
    prompt->ui->gbxSelection->setTitle(name + QObject::tr(" exists on target"));
    prompt->ui->cbxOverwrite->setText(QObject::tr("Overwrite ") + name);
    prompt->ui->cbxResume->setText(QObject::tr("Resume broken transfer of ") + name);
    // What the choice is about: a smaller remote file is the start of a broken transfer.
    prompt->ui->lblFacts->setText(QObject::tr("This file: %1\nOn the server: %2")
                                      .arg(LocalFactsText(target.local), RemoteFactsText(target.remote)));
    prompt->WidenForTexts();
    // The tag is read at closing, so the last choice counts; a dismissed prompt skips the lookup.
    questions.Ask<TOverwriteDecision>(
        prompt, [prompt](int result) { return DecisionFor(result, prompt->ui->gbxSelection->property("Tag").toInt()); },
        odCancel, std::move(answer));
}
